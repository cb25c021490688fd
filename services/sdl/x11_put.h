// A small change of the window sent to the X server as image data in the connection's request
// stream. SDL's update of the window surface waits for the server after every update (XSync),
// a round trip that wakes the shell a second time for each change however small, such as a
// DOS program's blinking cursor; an image put is copied into the request as it is sent and
// needs no answer. Apart from the backend, as Xlib's macros are (x11_lost.h).
#pragma once

#include <span>

#include "services/sdl/x11_wait.h"

struct SDL_Rect;
struct SDL_Surface;

namespace krs {

class X11Put {
 public:
  explicit X11Put(const X11Connection& connection);
  X11Put(const X11Put&) = delete;
  X11Put& operator=(const X11Put&) = delete;
  // Frees what it made on the connection: before the display is closed.
  ~X11Put();

  // Whether the rectangles are few pixels enough to go this way.
  static bool Small(std::span<const SDL_Rect> rects);
  // Sends the rectangles of the window surface to the window and flushes; false when the
  // surface's format is not the window's own (nothing was sent: SDL's update is the way then).
  bool Put(const SDL_Surface& surface, std::span<const SDL_Rect> rects);

 private:
  X11Connection connection_;
  void* gc_ = nullptr;  // Xlib's GC
};

}  // namespace krs
