// The window's side on a Wayland compositor, for the two things SDL 2.26 does not do there
// without GL: a picture to draw into (it has no window surface on Wayland, and its software
// renderer needs one), and a descriptor to wait on. Frames go to the compositor as shared
// memory buffers attached to SDL's own surface; the wait is on SDL's display connection.
// Apart from the SDL code so that libwayland's headers stay in this file's room.
#pragma once

#include <memory>
#include <span>
#include <string>

struct SDL_Rect;
struct SDL_Surface;
struct SDL_Window;

namespace krs {

class WaylandWindow {
 public:
  // The Wayland side of `window`; null when the window is not on Wayland, and null with the
  // reason in `error` when it is but has no buffer memory or no shared memory from the
  // compositor.
  static std::unique_ptr<WaylandWindow> Open(SDL_Window* window, std::string& error);
  WaylandWindow(const WaylandWindow&) = delete;
  WaylandWindow& operator=(const WaylandWindow&) = delete;
  ~WaylandWindow();

  // A 32-bit picture of the window's size that keeps what was drawn into it, for a painter
  // that redraws only what changed; null when memory for it cannot be had.
  SDL_Surface* Canvas();
  // Sends the canvas to the compositor: the rows of `rects`, or all of it when `whole`.
  void Show(std::span<const SDL_Rect> rects, bool whole);
  // True once the connection to the compositor has failed: nothing more can be shown.
  bool Lost() const;
  // Applies the surface's pending state (what SDL and the decorations set) without a frame.
  void Commit();

  // Blocks until the compositor has sent events (read for SDL's next pump), one of `fds` is
  // readable or timeout_ms has passed (-1: no timeout). Returns at once while events already
  // read wait for SDL: with prepare_read / read_events / cancel_read no event is missed, and
  // none is read behind SDL's back.
  void Wait(std::span<const int> fds, int timeout_ms);

 private:
  struct State;
  explicit WaylandWindow(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace krs
