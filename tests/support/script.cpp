/*
 * Plays a queue of prepared steps back as the shell's input. The builder methods append to steps_,
 * and NextEvent works from the front: it runs an action and goes on, holds at a text wait until
 * the screen shows the text, or returns a step's event and pushes its followers to the null
 * backend. While a step is held, it returns an empty event after a short sleep, so the caller
 * keeps turning. A wait past the limit sets failure_ and drops the remaining steps, and the script
 * then ends with a Break.
 */
#include "tests/support/script.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "tests/support/screen.h"

namespace krtest {
namespace {

using krs::InputEvent;

constexpr auto kWaitLimit = std::chrono::seconds(20);

// How long a wait that cannot go on yet sleeps: 2 ms, less when the caller waits less.
int Nap(int timeout_ms) {
  // A negative timeout gets the full 2 ms, since min would let the negative value through.
  return timeout_ms < 0 ? 2 : std::min(timeout_ms, 2);
}

InputEvent Released(InputEvent press) {
  press.kind = InputEvent::Kind::Release;
  return press;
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
    // The first press becomes the step's own event, still None until then, and the rest goes into
    // more: for points A and B that is press A, then release A, press B, release B.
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

Script& Script::AddKey(krs::KeyEvent key) {
  Step s;
  // A running program reads these keys, so they must not be held until the command ends.
  s.during_command = true;
  s.event.kind = InputEvent::Kind::Key;
  s.event.key = key;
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
  return Add(std::move(s));
}

Script& Script::WaitForText(std::string text) {
  Step s;
  s.wait_text = std::move(text);
  s.during_command = true;
  return Add(std::move(s));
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
  // Followers of the last step go first, or a later step would overtake a click's release.
  if (Pending()) return NullBackend::NextEvent(0, also);
  // Otherwise nothing is pending at the host: a step is handed out only to a caller that waits.
  if (timeout_ms == 0) return {};
  while (!steps_.empty()) {
    Step& step = steps_.front();
    if (krs::CommandRunning() && !step.during_command) {
      if (!StillWaiting("a command to end before the next step", timeout_ms)) break;
      return {};
    }
    if (step.action) {
      // Taken off the queue before it runs, so an action that throws is not run a second time.
      auto action = std::move(step.action);
      steps_.pop_front();
      action();
      continue;
    }
    if (!step.wait_text.empty()) {
      if (TextScreenShows(step.wait_text)) {
        waiting_ = false;
        steps_.pop_front();
        continue;
      }
      if (!StillWaiting("\"" + step.wait_text + "\" on the text screen", timeout_ms)) break;
      return {};
    }
    waiting_ = false;
    // Copied, because pop_front destroys the step that the reference names.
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

// The first call of a wait only notes the time; later calls compare against it, so the limit spans
// many NextEvent calls.
bool Script::StillWaiting(const std::string& what, int timeout_ms) {
  const auto now = std::chrono::steady_clock::now();
  if (!waiting_) {
    waiting_ = true;
    wait_started_ = now;
  } else if (now - wait_started_ > kWaitLimit) {
    failure_ = "timed out waiting for " + what;
    // This destroys the step the caller still refers to, so NextEvent must leave its loop at once
    // on false.
    steps_.clear();
    waiting_ = false;
    return false;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(Nap(timeout_ms)));
  return true;
}

Script& InstallScript() {
  auto script = std::make_unique<Script>();
  // Taken before the move gives the script away; it is valid only while the backend keeps that
  // object.
  Script& ref = *script;
  krs::UseBackend(std::move(script));
  return ref;
}

}  // namespace krtest
