// Takes a guest program's own top-level window into the shell's window on X11, as an embedding
// window manager does: found by its _NET_WM_PID, reparented into the shell's window, kept
// centred there, given the keyboard focus. Ctrl+C and Ctrl+Break stay the shell's (a break
// request). A connection of its own, so SDL's event queue never sees these events; Xlib's
// header stays in the .cpp (its macros clash with ordinary names).
#pragma once

#include <memory>

#include "services/sdl/x11_wait.h"

struct SDL_Window;

namespace krs {

class X11Guest {
 public:
  // For the shell's window on the display SDL uses; null when it cannot be reached.
  static std::unique_ptr<X11Guest> Open(SDL_Window* host);
  virtual ~X11Guest() = default;
  // Waits for the window of process `pid` to appear and takes it in.
  virtual void Begin(int pid) = 0;
  // Lets the guest go and gives the focus back to the shell's window.
  virtual void End() = 0;
  // Handles what happened since; true when a break request (Ctrl+C, Ctrl+Break) came.
  virtual bool Poll() = 0;
  // The connection its events arrive on, for the backend's wait to watch beside its own.
  virtual X11Connection Connection() const = 0;
};

}  // namespace krs
