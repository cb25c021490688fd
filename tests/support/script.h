// The tests' driver: a script of presses, keys, waits and checks handed to the shell through
// the null backend, so the shell's loops, screens and editors run unchanged under tests.
// Script steps are handed out one at a time, whenever the shell waits for input; an exhausted
// script is a break request, which ends the shell the normal way. While a command runs, only
// keys, waits for text and During actions go on; presses and Then actions wait until the
// shell's own loops wait again.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/headless/null_backend.h"

namespace krtest {

class Script : public krs::NullBackend {
 public:
  Script& Press(int x, int y, PointerButton button = LeftButton);
  // Several presses that reach the shell between two of its queries.
  Script& Presses(std::initializer_list<std::pair<int, int>> points);
  // Host events that reach the shell between two of its queries, in this order: presses,
  // releases, motion and other host events (see the helpers below).
  Script& Burst(const std::vector<krs::InputEvent>& events);
  Script& Key(std::uint8_t code);
  Script& Extended(std::uint8_t scan);  // 0, then the scan code
  Script& Type(std::string_view text);  // one key per character
  // The window closed: at once, also while a command runs, as a window can close at any time.
  Script& Break();
  // Holds the script until the text screen shows the text (a program's output, a prompt).
  Script& WaitForText(std::string text);
  // Holds the script until `ready` holds (`what` names it in the failure), also while a
  // command runs.
  Script& WaitUntil(std::function<bool()> ready, std::string what);
  // Pointer events for a program that reads the pointer: handed out while a command runs.
  Script& PointerEvents(const std::vector<krs::InputEvent>& events);
  // Runs a check (or any action) when the script reaches this point.
  Script& Then(std::function<void()> action);
  // The same, also while a command runs.
  Script& During(std::function<void()> action);

  bool Finished() const { return steps_.empty(); }
  // Set when a WaitForText step timed out.
  const std::string& failure() const { return failure_; }

  krs::InputEvent NextEvent(int timeout_ms, std::span<const int> also) override;

 private:
  struct Step {
    krs::InputEvent event;
    std::vector<krs::InputEvent> more;  // handed out right after `event`, as if already pending
    std::function<bool()> until;        // the step waits until this holds
    std::string until_what;
    std::function<void()> action;
    bool during_command = false;  // may be handed out while a command runs
  };
  Script& Add(Step step);
  Script& AddKey(krs::KeyEvent key);  // may be handed out while a command runs
  // Sleeps a little while a step cannot go on yet; false (and a failure) past the limit.
  bool StillWaiting(const std::string& what, int timeout_ms);

  std::deque<Step> steps_;
  std::string failure_;
  std::chrono::steady_clock::time_point wait_started_{};
  bool waiting_ = false;
};

// Events for Burst.
krs::InputEvent PressAt(int x, int y, PointerButton button = LeftButton);
krs::InputEvent ReleaseAt(int x, int y, PointerButton button = LeftButton);
krs::InputEvent MotionTo(int x, int y);
krs::InputEvent HostEvent();  // focus, expose, the wheel, a key released: no input here

// Installs an empty script as the backend, for the test to fill.
Script& InstallScript();

}  // namespace krtest
