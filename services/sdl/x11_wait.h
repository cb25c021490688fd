// The X connection a window's events arrive on, so that the backend can block on it together
// with other descriptors. Apart from the SDL code for the same reason as x11_lost.h.
#pragma once

struct SDL_Window;

namespace krs {

struct X11Connection {
  void* display = nullptr;  // Xlib's Display
  int fd = -1;              // -1: the window is not on X11
};

X11Connection DisplayConnection(SDL_Window* window);

// True when Xlib holds events it has already read from the connection (any round trip, such
// as a surface update's sync, reads them): a wait on the descriptor would not see them.
bool EventsQueued(const X11Connection& connection);

}  // namespace krs
