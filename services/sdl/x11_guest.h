// Takes a guest program's own top-level window into the shell's window on X11, as an embedding
// window manager does: found by its _NET_WM_PID, reparented into the shell's window, kept at the
// place of the shell's picture, given the keyboard focus. Every key is the guest's (Ctrl+C and
// Ctrl+Break among them) but Alt+Enter, which stays the shell's full screen switch. Keys typed
// before the guest's window is ready go to it once it is, in order. A connection of its own, so
// SDL's event queue never sees these events; Xlib's header stays in the .cpp (its macros clash
// with ordinary names).
#pragma once

#include <memory>

#include "services/guest.h"
#include "services/sdl/x11_wait.h"

struct SDL_Window;

namespace krs {

// Where the shell's picture lies in its window, in window pixels.
struct GuestPlace {
  int x = 0, y = 0, width = 0, height = 0;
};

class X11Guest {
 public:
  // For the shell's window on the display SDL uses; null when it cannot be reached.
  static std::unique_ptr<X11Guest> Open(SDL_Window* host);
  virtual ~X11Guest() = default;
  // Waits for the guest's window to appear and takes it in at `place`.
  virtual void Begin(const Guest& guest, const GuestPlace& place) = 0;
  // The picture moved or changed its size (a resize, full screen): a guest window that fills
  // it follows, any other stays centred on it.
  virtual void Place(const GuestPlace& place) = 0;
  // Lets the guest go and gives the focus back to the shell's window.
  virtual void End() = 0;
  // Handles what happened since; true when Alt+Enter asked for full screen to be toggled.
  virtual bool Poll() = 0;
  // The connection its events arrive on, for the backend's wait to watch beside its own.
  virtual X11Connection Connection() const = 0;
};

}  // namespace krs
