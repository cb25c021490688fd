// The X connection a window's events arrive on, so that the backend can block on it together
// with other descriptors. Apart from the SDL code for the same reason as x11_lost.h.
#pragma once

struct SDL_Window;

namespace krs {

// The X connection's file descriptor, or -1 when the window is not on X11.
int DisplayConnectionFd(SDL_Window* window);

}  // namespace krs
