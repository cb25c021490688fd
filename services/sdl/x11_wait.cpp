#include "services/sdl/x11_wait.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <vector>

namespace krs {

X11Connection DisplayConnection(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return {};
  Display* display = info.info.x11.display;
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, info.info.x11.window, &attributes) == 0) return {};
  return X11Connection{display, ConnectionNumber(display), info.info.x11.window,
                       attributes.your_event_mask};
}

bool EventsQueued(const X11Connection& connection) {
  return connection.display != nullptr &&
         XEventsQueued(static_cast<Display*>(connection.display), QueuedAfterFlush) > 0;
}

int EventsHeld(const X11Connection& connection) {
  return connection.display != nullptr
             ? XEventsQueued(static_cast<Display*>(connection.display), QueuedAlready)
             : 0;
}

void ShutKeys(const X11Connection& connection) {
  auto* display = static_cast<Display*>(connection.display);
  if (display == nullptr) return;
  XSelectInput(display, connection.window,
               connection.event_mask & ~(KeyPressMask | KeyReleaseMask));
  XSync(display, False);
  // One pass over the queue: the other events are put back in their order. An XInput2 event
  // keeps its data with Xlib, so it and what follows stay where they are.
  std::vector<XEvent> kept;
  for (int n = XEventsQueued(display, QueuedAlready); n > 0; --n) {
    XEvent event{};
    XPeekEvent(display, &event);
    if (event.type == GenericEvent) break;
    XNextEvent(display, &event);
    if (event.type != KeyPress && event.type != KeyRelease) kept.push_back(event);
  }
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) XPutBackEvent(display, &*it);
}

void OpenKeys(const X11Connection& connection) {
  auto* display = static_cast<Display*>(connection.display);
  if (display == nullptr) return;
  XSelectInput(display, connection.window, connection.event_mask);
  XFlush(display);
}

}  // namespace krs
