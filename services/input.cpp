/*
 * Turns the backend's events into state that the shell's loops query. PumpEvents fetches events
 * and passes them to Apply, which updates one shared state object, calls the key sink or hands the
 * event to a guest. The query and take functions then read that state without touching the
 * backend, so they see nothing new until the next pump. A break leaves the pump as a BreakRequest
 * exception.
 */
#include "services/input.h"

#include <array>
#include <deque>
#include <utility>
#include <vector>

#include "services/backend.h"
#include "services/keys.h"

namespace krs {
namespace {

// Type-ahead beyond this is dropped, so that a flood of keys cannot grow the queue.
constexpr std::size_t kKeyQueueLimit = 64;

// Each button keeps a count but only its latest press position. Pointer level 0 means shown, so
// the initial -1 starts it hidden.
struct InputState {
  std::array<std::uint16_t, 3> presses{};
  std::array<std::int16_t, 3> press_x{}, press_y{};
  ButtonSet down = 0;
  std::deque<char> keys;
  KeySink* sink = nullptr;
  GuestInput* guest = nullptr;
  int pointer_level = -1;
  int pointer_x = kWidth / 2, pointer_y = kHeight / 2;
};

InputState input;

// A guest takes the keys as they go down and up, and the pointer; closing the window is still
// the shell's break.
void ApplyToGuest(const InputEvent& ev, GuestInput& guest) {
  switch (ev.kind) {
    case InputEvent::Kind::PcKey:
      guest.Key(ev.pc);
      break;
    case InputEvent::Kind::Press:
    case InputEvent::Kind::Release:
    case InputEvent::Kind::Motion: {
      // The button's number selects its bit: button 1 gives mask 2. Motion passes through here
      // too, but leaves the mask as it was.
      const unsigned bit = 1u << static_cast<unsigned>(ev.button);
      if (ev.kind == InputEvent::Kind::Press) input.down = static_cast<ButtonSet>(input.down | bit);
      if (ev.kind == InputEvent::Kind::Release)
        input.down = static_cast<ButtonSet>(input.down & ~bit);
      input.pointer_x = ev.x;
      input.pointer_y = ev.y;
      guest.Pointer(ev.x, ev.y, input.down);
      break;
    }
    case InputEvent::Kind::Break:
      // A typed break has already reached the guest as PC keys, so throwing here would also unwind
      // the shell.
      if (!ev.typed) throw BreakRequest{};
      break;
    default:
      break;
  }
}

void Apply(const InputEvent& ev) {
  if (input.guest != nullptr) {
    ApplyToGuest(ev, *input.guest);
    return;
  }
  switch (ev.kind) {
    case InputEvent::Kind::PcKey:
      if (input.sink != nullptr) input.sink->Raw(ev.pc);
      break;
    case InputEvent::Kind::None:
      break;
    case InputEvent::Kind::Press: {
      const auto b = static_cast<std::size_t>(ev.button);
      // Stops at 65535, as wrapping to 0 would make the presses vanish.
      if (input.presses[b] < 0xFFFF) ++input.presses[b];
      input.press_x[b] = ev.x;
      input.press_y[b] = ev.y;
      input.pointer_x = ev.x;
      input.pointer_y = ev.y;
      input.down = static_cast<ButtonSet>(input.down | (1u << b));
      break;
    }
    case InputEvent::Kind::Release:
      input.down = static_cast<ButtonSet>(input.down & ~(1u << static_cast<unsigned>(ev.button)));
      break;
    case InputEvent::Kind::Motion:
      input.pointer_x = ev.x;
      input.pointer_y = ev.y;
      break;
    case InputEvent::Kind::Host:
      break;
    case InputEvent::Kind::Key:
      // The sink is tested before Ctrl+C, so a running command receives that key and the shell is
      // not unwound.
      if (input.sink != nullptr) {
        input.sink->Key(ev.key);
      } else if (ev.key.code == key::CtrlC) {
        throw BreakRequest{};
      } else if (input.keys.size() + (ev.key.code == 0 ? 2 : 1) <= kKeyQueueLimit) {
        input.keys.push_back(static_cast<char>(ev.key.code));
        if (ev.key.code == 0) input.keys.push_back(static_cast<char>(ev.key.scan));
      }
      break;
    case InputEvent::Kind::Break:
      throw BreakRequest{};
  }
}

}  // namespace

// Also detaches the sink and the guest; work queued for the first wait is kept.
void ResetInput() {
  input = InputState{};
}

std::vector<std::function<void()>>& FirstWaiting() {
  static std::vector<std::function<void()>> work;
  return work;
}

void WhenFirstWaiting(std::function<void()> work) {
  FirstWaiting().push_back(std::move(work));
}

void PumpEvents(int timeout_ms, std::span<const int> also) {
  // However fast the host delivers, the caller gets its turn after a bounded batch.
  constexpr int kBatch = 1024;
  if (timeout_ms != 0 && !FirstWaiting().empty()) {
    // The list is emptied before its work runs, so work that registers more does not alter the
    // list being walked.
    for (const auto& work : std::exchange(FirstWaiting(), {})) work();
  }
  Backend& backend = CurrentBackend();
  InputEvent ev = backend.NextEvent(timeout_ms, also);
  for (int n = 0; n < kBatch && ev.kind != InputEvent::Kind::None; ++n) {
    Apply(ev);
    // After the last event of a batch nothing more is fetched, because that event would be lost
    // unapplied.
    if (n + 1 < kBatch) ev = backend.NextEvent(0, {});
  }
}

std::uint16_t PendingPresses(PointerButton button) {
  return input.presses[static_cast<std::size_t>(button)];
}

// Only the count is cleared; with a count of 0 the position is that of an older press.
Presses TakePresses(PointerButton button) {
  const auto b = static_cast<std::size_t>(button);
  const Presses taken{input.presses[b], input.press_x[b], input.press_y[b]};
  input.presses[b] = 0;
  return taken;
}

ButtonSet ButtonsDown() {
  return input.down;
}

void ClearPresses() {
  input.presses.fill(0);
}

bool KeyQueued() {
  return !input.keys.empty();
}

void ClearKeys() {
  input.keys.clear();
}

// An extended key takes two calls: the first returns 0, the second its scan code.
char TakeKey() {
  const char ch = input.keys.front();
  input.keys.pop_front();
  return ch;
}

void SetPointerLevel(int level) {
  input.pointer_level = level;
}

int PointerLevel() {
  return input.pointer_level;
}

bool PointerShown() {
  return input.pointer_level == 0;
}

PointerView Pointer() {
  return PointerView{input.pointer_level == 0, input.pointer_x, input.pointer_y};
}

void PlacePointer(int x, int y) {
  input.pointer_x = x;
  input.pointer_y = y;
}

void SetKeySink(KeySink* sink) {
  input.sink = sink;
}

void SetGuestInput(GuestInput* guest) {
  input.guest = guest;
}

bool CommandRunning() {
  return input.sink != nullptr;
}

}  // namespace krs
