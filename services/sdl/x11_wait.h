// The X connection a window's events arrive on, so that the backend can block on it together
// with other descriptors, and can shut the window's key events off at the server while it sheds
// a flood of them. Apart from the SDL code for the same reason as x11_lost.h.
#pragma once

struct SDL_Window;

namespace krs {

struct X11Connection {
  void* display = nullptr;  // Xlib's Display
  int fd = -1;              // -1: the window is not on X11
  unsigned long window = 0;
  long event_mask = 0;     // what the window selects, as SDL made it
  void* visual = nullptr;  // the window's Visual and depth
  int depth = 0;
};

X11Connection DisplayConnection(SDL_Window* window);

// True when Xlib holds events it has already read from the connection (any round trip, such
// as a surface update's sync, reads them): a wait on the descriptor would not see them.
bool EventsQueued(const X11Connection& connection);

// How many events Xlib has read from the connection and holds, without reading more.
int EventsHeld(const X11Connection& connection);

// Has the X server stop sending the window's key presses and releases, waits until it has
// (what it sent before is read), and drops every key Xlib holds: a flood then costs no more
// than what was already on its way, and whatever SDL would do with each key.
void ShutKeys(const X11Connection& connection);
// Has the X server send the window's keys again.
void OpenKeys(const X11Connection& connection);

}  // namespace krs
