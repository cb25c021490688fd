#include "services/headless/null_backend.h"

namespace krs {

void NullBackend::Present(const Pixels& pixels, const Palette& palette,
                          const PointerView& pointer) {
  last_frame_ = pixels;
  last_palette_ = palette;
  pointer_ = pointer;
  ++frames_;
}

InputEvent NullBackend::NextEvent(int /*timeout_ms*/, std::span<const int> /*also*/) {
  if (pending_.empty()) return {};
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
