#include "services/sdl/x11_put.h"

#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace krs {

X11Put::X11Put(const X11Connection& connection) : connection_(connection) {
  if (connection_.display != nullptr)
    gc_ = XCreateGC(static_cast<Display*>(connection_.display), connection_.window, 0, nullptr);
}

X11Put::~X11Put() {
  if (gc_ != nullptr) XFreeGC(static_cast<Display*>(connection_.display), static_cast<GC>(gc_));
}

bool X11Put::Small(std::span<const SDL_Rect> rects) {
  // Beyond this the copy through the connection costs more than SDL's wait: a text row at 2x
  // (32 window rows of 1280 pixels) still goes this way, a scrolled screen does not.
  constexpr long kMostPixels = 48 * 1024;
  long pixels = 0;
  for (const SDL_Rect& r : rects) pixels += static_cast<long>(r.w) * r.h;
  return pixels <= kMostPixels;
}

bool X11Put::Put(const SDL_Surface& surface, std::span<const SDL_Rect> rects) {
  auto* display = static_cast<Display*>(connection_.display);
  if (display == nullptr || gc_ == nullptr || connection_.visual == nullptr ||
      surface.format->BytesPerPixel != 4)
    return false;
  XImage* image = XCreateImage(display, static_cast<Visual*>(connection_.visual),
                               static_cast<unsigned>(connection_.depth), ZPixmap, 0,
                               static_cast<char*>(surface.pixels), static_cast<unsigned>(surface.w),
                               static_cast<unsigned>(surface.h), 32, surface.pitch);
  if (image == nullptr) return false;
  const bool fits = image->bits_per_pixel == 32;
  if (fits) {
    for (const SDL_Rect& r : rects) {
      XPutImage(display, connection_.window, static_cast<GC>(gc_), image, r.x, r.y, r.x, r.y,
                static_cast<unsigned>(r.w), static_cast<unsigned>(r.h));
    }
    XFlush(display);
  }
  image->data = nullptr;  // the surface's, not the image's to free
  XDestroyImage(image);
  return fits;
}

}  // namespace krs
