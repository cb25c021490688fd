#include "services/headless/null_backend.h"

#include <poll.h>

#include <algorithm>
#include <vector>

namespace krs {

void NullBackend::Present(const Pixels& pixels, const Palette& palette, Rows /*changed*/,
                          const PointerView& pointer) {
  last_frame_ = pixels;
  last_palette_ = palette;
  pointer_ = pointer;
  ++frames_;
}

InputEvent NullBackend::NextEvent(int timeout_ms, std::span<const int> also) {
  if (pending_.empty()) {
    // No host to wait for, but the caller's descriptors (a running program's pty and end)
    // are waited on as a window's backend waits, so the caller does not spin on them.
    if (timeout_ms != 0 && std::any_of(also.begin(), also.end(), [](int fd) { return fd >= 0; })) {
      std::vector<pollfd> fds;
      for (const int fd : also) fds.push_back({fd, POLLIN, 0});
      (void)::poll(fds.data(), fds.size(), timeout_ms);
    }
    return {};
  }
  const InputEvent ev = pending_.front();
  pending_.pop_front();
  return ev;
}

void NullBackend::MovePointer(int x, int y) {
  pointer_.x = x;
  pointer_.y = y;
}

void NullBackend::SetPointerShown(bool shown) {
  pointer_.shown = shown;
}

}  // namespace krs
