// A backend without a window: presenting keeps the last frame in memory, and input is what
// was pushed into its queue from outside, handed out in order. Tools draw on it, and the
// tests' script drives the shell through it.
#pragma once

#include <deque>

#include "services/backend.h"

namespace krs {

class NullBackend : public Backend {
 public:
  // Queues an event as if the host had it pending.
  void Push(const InputEvent& event) { pending_.push_back(event); }
  bool Pending() const { return !pending_.empty(); }

  int frames() const { return frames_; }
  const Pixels& last_frame() const { return last_frame_; }
  const Palette& last_palette() const { return last_palette_; }
  PointerView pointer() const { return pointer_; }

  void Present(const Pixels& pixels, const Palette& palette, Rows changed,
               const PointerView& pointer) override;
  // The next queued event, or Kind::None: with an empty queue it waits only for the
  // descriptors in `also` (none: at once), as there is no host to wait for.
  InputEvent NextEvent(int timeout_ms, std::span<const int> also) override;
  void MovePointer(int x, int y) override;
  void SetPointerShown(bool shown) override;

 private:
  std::deque<InputEvent> pending_;
  int frames_ = 0;
  Pixels last_frame_{};
  Palette last_palette_{};
  PointerView pointer_;
};

}  // namespace krs
