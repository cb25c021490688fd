#include "services/sdl/x11_wait.h"

#include <SDL.h>
#include <SDL_syswm.h>

namespace krs {

X11Connection DisplayConnection(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return {};
  return X11Connection{info.info.x11.display, ConnectionNumber(info.info.x11.display)};
}

bool EventsQueued(const X11Connection& connection) {
  return connection.display != nullptr &&
         XEventsQueued(static_cast<Display*>(connection.display), QueuedAfterFlush) > 0;
}

}  // namespace krs
