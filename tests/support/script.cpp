/*
 * Builds a queue of steps and plays it back as the shell's input. The builder methods each append
 * steps holding events, an action or a condition, and NextEvent takes them from the front: actions
 * run in place, conditions hold the queue, and events are returned. Of a step with several events,
 * the first is returned and the rest are pushed to the null backend, which yields them before the
 * next step is looked at. StillWaiting keeps the clock for a held step, and a timeout empties the
 * queue so that the run ends.
 */
#include "tests/support/script.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>
#include <thread>

#include "tests/support/screen.h"

namespace krtest {
namespace {

using krs::InputEvent;

constexpr auto kWaitLimit = std::chrono::seconds(20);

// How long a wait that cannot go on yet sleeps: 2 ms, less when the caller waits less.
int Nap(int timeout_ms) {
  // A negative timeout is a wait without limit, so it gets the full 2 ms; a timeout of 1 sleeps 1
  // ms.
  return timeout_ms < 0 ? 2 : std::min(timeout_ms, 2);
}

InputEvent Released(InputEvent press) {
  press.kind = InputEvent::Kind::Release;
  return press;
}

InputEvent Pc(std::uint8_t scan, bool down, std::uint8_t prefix = 0) {
  InputEvent ev;
  ev.kind = InputEvent::Kind::PcKey;
  ev.pc = krs::PcKey{scan, prefix, down};
  return ev;
}

constexpr std::uint8_t kShift = 0x2A, kCtrl = 0x1D;

// The PC keys (US layout) a key is typed with, as a window's keyboard gives them before the
// key itself: its scan code, and the modifier held for it (0 for none).
struct Typing {
  std::uint8_t scan = 0, prefix = 0, modifier = 0;
};
// Code 0 marks an extended key, known only by its scan code. A character indexes the table from '
// ': 'A' is 65 - 32 = 33, which gives 0x1E, with Shift held.
Typing TypingOf(krs::KeyEvent key) {
  // Scan codes of the printable characters from ' ' on; a shifted one on the key of its pair.
  static constexpr std::array<std::uint8_t, 95> kPrintable = {
      0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C,
      0x34, 0x35, 0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x27, 0x27,
      0x33, 0x0D, 0x34, 0x35, 0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
      0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,
      0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C, 0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12,
      0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13, 0x1F,
      0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29};
  static constexpr std::string_view kShifted = "!\"#$%&()*+:<>?@^_{|}~";
  const std::uint8_t c = key.code;
  if (c == 0) {
    // The cursor block's keys are extended; function keys F11 and F12 have codes of their own.
    const bool cursor =
        key.scan >= 71 && key.scan <= 83 && key.scan != 74 && key.scan != 76 && key.scan != 78;
    // 133 becomes 0x57 and 134 becomes 0x58.
    if (key.scan == 133 || key.scan == 134)
      return {static_cast<std::uint8_t>(key.scan - 133 + 0x57)};
    return {key.scan, static_cast<std::uint8_t>(cursor ? 0xE0 : 0)};
  }
  // Enter, Backspace and Tab must be matched before the control range below, which would otherwise
  // type them as Ctrl+M, Ctrl+H and Ctrl+I.
  if (c == 13) return {0x1C};
  if (c == 8) return {0x0E};
  if (c == 27) return {0x01};
  if (c == 9) return {0x0F};
  // Control codes use the key of their letter: 3 gives 'a' + 2, index 67, scan 0x2E, with Ctrl
  // held.
  if (c >= 1 && c <= 26) return {kPrintable[static_cast<std::size_t>('a' + c - 1 - ' ')], 0, kCtrl};
  // Scan 0 tells AddKey to send the key alone, with no PC keys around it.
  if (c < ' ' || c > '~') return {};
  const bool shifted =
      (c >= 'A' && c <= 'Z') || kShifted.find(static_cast<char>(c)) != std::string_view::npos;
  return {kPrintable[static_cast<std::size_t>(c - ' ')], 0,
          static_cast<std::uint8_t>(shifted ? kShift : 0)};
}

}  // namespace

Script& Script::Add(Step step) {
  steps_.push_back(std::move(step));
  return *this;
}

Script& Script::Press(int x, int y, PointerButton button) {
  Step s;
  s.event.kind = InputEvent::Kind::Press;
  s.event.button = button;
  s.event.x = static_cast<std::int16_t>(x);
  s.event.y = static_cast<std::int16_t>(y);
  s.more.push_back(Released(s.event));  // a click: the button is up again before the query
  return Add(std::move(s));
}

Script& Script::Presses(std::initializer_list<std::pair<int, int>> points) {
  Step s;
  for (auto [x, y] : points) {
    InputEvent ev;
    ev.kind = InputEvent::Kind::Press;
    ev.x = static_cast<std::int16_t>(x);
    ev.y = static_cast<std::int16_t>(y);
    // Kind None means the step's first slot is still free. Two points give press 1 as the event,
    // then release 1, press 2 and release 2 in `more`.
    if (s.event.kind == InputEvent::Kind::None) {
      s.event = ev;
    } else {
      s.more.push_back(ev);
    }
    s.more.push_back(Released(ev));
  }
  return Add(std::move(s));
}

Script& Script::Burst(const std::vector<InputEvent>& events) {
  Step s;
  for (const InputEvent& ev : events) {
    if (s.event.kind == InputEvent::Kind::None) {
      s.event = ev;
    } else {
      s.more.push_back(ev);
    }
  }
  return Add(std::move(s));
}

InputEvent PressAt(int x, int y, PointerButton button) {
  InputEvent ev;
  ev.kind = InputEvent::Kind::Press;
  ev.button = button;
  ev.x = static_cast<std::int16_t>(x);
  ev.y = static_cast<std::int16_t>(y);
  return ev;
}

InputEvent ReleaseAt(int x, int y, PointerButton button) {
  return Released(PressAt(x, y, button));
}

InputEvent MotionTo(int x, int y) {
  InputEvent ev = PressAt(x, y);
  ev.kind = InputEvent::Kind::Motion;
  return ev;
}

InputEvent HostEvent() {
  InputEvent ev;
  ev.kind = InputEvent::Kind::Host;
  return ev;
}

// A key as a window gives it: its PC keys down, the key, its PC keys up.
Script& Script::AddKey(krs::KeyEvent key) {
  Step s;
  s.during_command = true;
  InputEvent typed;
  typed.kind = InputEvent::Kind::Key;
  typed.key = key;
  const Typing t = TypingOf(key);
  // The modifier encloses the key: 'A' gives Shift down, 0x1E down, the key, 0x1E up, Shift up.
  // The typed key is always in the list, so front() is valid.
  std::vector<InputEvent> events;
  if (t.modifier != 0) events.push_back(Pc(t.modifier, true));
  if (t.scan != 0) events.push_back(Pc(t.scan, true, t.prefix));
  events.push_back(typed);
  if (t.scan != 0) events.push_back(Pc(t.scan, false, t.prefix));
  if (t.modifier != 0) events.push_back(Pc(t.modifier, false));
  s.event = events.front();
  s.more.assign(events.begin() + 1, events.end());
  return Add(std::move(s));
}

Script& Script::Key(std::uint8_t code) {
  return AddKey(krs::KeyEvent{code, 0});
}

Script& Script::Extended(std::uint8_t scan) {
  return AddKey(krs::KeyEvent{0, scan});
}

Script& Script::Type(std::string_view text) {
  for (char c : text) Key(static_cast<std::uint8_t>(c));
  return *this;
}

Script& Script::Break() {
  Step s;
  s.event.kind = InputEvent::Kind::Break;
  s.during_command = true;
  return Add(std::move(s));
}

Script& Script::WaitForText(std::string text) {
  // The text is captured by value because the step outlives this call.
  return WaitUntil([text] { return TextScreenShows(text); }, "\"" + text + "\" on the text screen");
}

Script& Script::WaitUntil(std::function<bool()> ready, std::string what) {
  Step s;
  s.until = std::move(ready);
  s.until_what = std::move(what);
  s.during_command = true;
  return Add(std::move(s));
}

Script& Script::PointerEvents(const std::vector<InputEvent>& events) {
  Burst(events);
  // Burst has just appended its step, so back() is that one.
  steps_.back().during_command = true;
  return *this;
}

Script& Script::Then(std::function<void()> action) {
  Step s;
  s.action = std::move(action);
  return Add(std::move(s));
}

Script& Script::During(std::function<void()> action) {
  Step s;
  s.action = std::move(action);
  s.during_command = true;
  return Add(std::move(s));
}

InputEvent Script::NextEvent(int timeout_ms, std::span<const int> also) {
  // Events left from an earlier step go first, so a release or key-up cannot fall behind a later
  // step.
  if (Pending()) return NullBackend::NextEvent(0, also);
  // Otherwise nothing is pending at the host: a step is handed out only to a caller that waits.
  if (timeout_ms == 0) return {};
  while (!steps_.empty()) {
    Step& step = steps_.front();
    if (krs::CommandRunning() && !step.during_command) {
      // On a timeout the queue is already empty, and `step` with it, so the loop must be left
      // without touching it.
      if (!StillWaiting("a command to end before the next step", timeout_ms)) break;
      return {};
    }
    if (step.action) {
      // The action is moved out and its step removed before it runs, since it may append further
      // steps or throw; either way it is not run twice.
      auto action = std::move(step.action);
      steps_.pop_front();
      action();
      continue;
    }
    if (step.until) {
      if (step.until()) {
        // Clearing the flag gives the next wait a full time limit of its own.
        waiting_ = false;
        steps_.pop_front();
        continue;
      }
      if (!StillWaiting(step.until_what, timeout_ms)) break;
      // An empty event lets the caller go round its loop, so the condition can come true before
      // the next call tests it again.
      return {};
    }
    waiting_ = false;
    // Copied because pop_front destroys the step.
    const InputEvent ev = step.event;
    for (const InputEvent& more : step.more) Push(more);
    steps_.pop_front();
    return ev;
  }
  // A program that is still running gets its time; the script ends once the shell waits again.
  if (krs::CommandRunning() && failure_.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(Nap(timeout_ms)));
    return {};
  }
  waiting_ = false;
  InputEvent end;
  end.kind = InputEvent::Kind::Break;
  return end;
}

bool Script::StillWaiting(const std::string& what, int timeout_ms) {
  const auto now = std::chrono::steady_clock::now();
  // The first call of a wait only notes the time; later calls measure from it, so the limit spans
  // many calls of NextEvent.
  if (!waiting_) {
    waiting_ = true;
    wait_started_ = now;
  } else if (now - wait_started_ > kWaitLimit) {
    // The message is built before the queue is cleared, as `what` may be a string inside the front
    // step.
    failure_ = "timed out waiting for " + what;
    steps_.clear();
    waiting_ = false;
    return false;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(Nap(timeout_ms)));
  return true;
}

Script& InstallScript() {
  auto script = std::make_unique<Script>();
  // The reference is taken before ownership moves to the services, and is good only while this
  // backend exists.
  Script& ref = *script;
  krs::UseBackend(std::move(script));
  return ref;
}

}  // namespace krtest
