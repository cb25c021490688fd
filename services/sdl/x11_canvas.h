// The window's pixels in memory shared with the X server (MIT-SHM), for changes too large to
// copy through the connection (x11_put.h): a put names the memory and the server reads the
// pixels from there. SDL's update of its own surface makes the same put and then waits for the
// server to finish (XSync), a round trip per frame while text scrolls; here nothing waits until
// the shell is about to draw into the memory again, and then seldom, since the server's note
// that it has read it has mostly come by then. Apart from the backend, as Xlib's macros are
// (x11_lost.h).
#pragma once

#include <memory>
#include <span>

#include "services/sdl/x11_wait.h"

struct SDL_Rect;
struct SDL_Surface;

namespace krs {

class X11Canvas {
 public:
  // The canvas of the window on `connection`; null when the server can share no memory with
  // the shell (a remote display, no MIT-SHM) or the window's pixels are not 32 bits in the
  // shell's byte order: SDL's surface is the way then.
  static std::unique_ptr<X11Canvas> Open(const X11Connection& connection);
  X11Canvas(const X11Canvas&) = delete;
  X11Canvas& operator=(const X11Canvas&) = delete;
  // Frees what it made on the connection: before the display is closed.
  ~X11Canvas();

  // A 32-bit picture of w x h that keeps what was drawn into it, returned once the server has
  // read all that was sent of it, so that drawing into it tears nothing on its way. At another
  // size it is made anew (`fresh`: nothing is drawn in it yet); null when the server takes no
  // memory of that size.
  SDL_Surface* Canvas(int w, int h, bool& fresh);
  // Sends the rectangles of the picture to the window and flushes, without waiting.
  void Show(std::span<const SDL_Rect> rects);

 private:
  struct State;
  explicit X11Canvas(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace krs
