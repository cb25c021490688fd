#include "services/sdl/x11_wait.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <vector>

namespace krs {
namespace {

// Predicates for XCheckIfEvent, which offers the queued events from the head on and takes out
// the first one the predicate accepts.
// The head, unless it is an XInput2 event; `offered` is false before each call.
Bool HeadUnlessGeneric(Display* /*display*/, XEvent* event, XPointer offered) {
  bool& head_offered = *reinterpret_cast<bool*>(offered);
  const bool head = !head_offered;
  head_offered = true;
  return head && event->type != GenericEvent ? True : False;
}
Bool Key(Display* /*display*/, XEvent* event, XPointer /*arg*/) {
  return event->type == KeyPress || event->type == KeyRelease ? True : False;
}

}  // namespace

X11Connection DisplayConnection(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return {};
  Display* display = info.info.x11.display;
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, info.info.x11.window, &attributes) == 0) return {};
  return X11Connection{display,
                       ConnectionNumber(display),
                       info.info.x11.window,
                       attributes.your_event_mask,
                       attributes.visual,
                       attributes.depth};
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
  // The queue's head is taken off up to the first XInput2 event (whose data Xlib keeps apart,
  // so it stays queued), the other events to be put back in their order; behind that event
  // each key is taken out where it lies.
  std::vector<XEvent> kept;
  XEvent event{};
  bool offered = false;
  for (int n = XEventsQueued(display, QueuedAlready); n > 0; --n, offered = false) {
    if (XCheckIfEvent(display, &event, &HeadUnlessGeneric, reinterpret_cast<XPointer>(&offered)) !=
        True)
      break;
    if (event.type != KeyPress && event.type != KeyRelease) kept.push_back(event);
  }
  while (XCheckIfEvent(display, &event, &Key, nullptr) == True) {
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
