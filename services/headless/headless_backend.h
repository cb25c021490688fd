// A backend without a window: it presents into memory and takes its input from a script, so
// the shell's loops, screens and editors run unchanged under tests. Script steps are handed
// out one at a time, whenever the shell waits for input; an exhausted script is a break
// request, which ends the shell the normal way. While a command runs, only keys, waits for
// text and During actions go on; presses and Then actions wait until the shell's own loops
// wait again.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/backend.h"

namespace krs {

class HeadlessBackend : public Backend {
 public:
  // Script steps.
  HeadlessBackend& Press(int x, int y, PointerButton button = LeftButton);
  // Several presses that reach the shell between two of its queries.
  HeadlessBackend& Presses(std::initializer_list<std::pair<int, int>> points);
  HeadlessBackend& Key(std::uint8_t code);
  HeadlessBackend& Extended(std::uint8_t scan);  // 0, then the scan code
  HeadlessBackend& Type(std::string_view text);  // one key per character
  HeadlessBackend& Break();
  // Holds the script until the text screen shows the text (a program's output, a prompt).
  HeadlessBackend& WaitForText(std::string text);
  // Runs a check (or any action) when the script reaches this point.
  HeadlessBackend& Then(std::function<void()> action);
  // The same, also while a command runs.
  HeadlessBackend& During(std::function<void()> action);

  bool Finished() const { return steps_.empty(); }
  // Set when a WaitForText step timed out.
  const std::string& failure() const { return failure_; }
  int frames() const { return frames_; }
  const Pixels& last_frame() const { return last_frame_; }
  const Palette& last_palette() const { return last_palette_; }
  PointerView pointer() const { return pointer_; }

  void Present(const Pixels& pixels, const Palette& palette, const PointerView& pointer) override;
  InputEvent NextEvent(int timeout_ms) override;
  void MovePointer(int x, int y) override;
  void SetPointerShown(bool shown) override;

 private:
  struct Step {
    InputEvent event;
    std::vector<InputEvent> more;  // handed out right after `event`, as if already pending
    std::string wait_text;
    std::function<void()> action;
    bool during_command = false;  // may be handed out while a command runs
  };
  HeadlessBackend& Add(Step step);
  // Sleeps a little while a step cannot go on yet; false (and a failure) past the limit.
  bool StillWaiting(const std::string& what, int timeout_ms);

  std::deque<Step> steps_;
  std::deque<InputEvent> pending_;
  std::string failure_;
  std::chrono::steady_clock::time_point wait_started_{};
  bool waiting_ = false;
  int frames_ = 0;
  Pixels last_frame_{};
  Palette last_palette_{};
  PointerView pointer_;
};

// The headless backend in use, for tests that script it after installing it.
HeadlessBackend& InstallHeadless();

// A part of the framebuffer.
struct Area {
  int x = 0, y = 0, width = kWidth, height = kHeight;
};

// Writes (an area of) the framebuffer through the palette as an RGB PNG, the pointer drawn
// when shown.
bool SavePng(const std::string& path, const Pixels& pixels, const Palette& palette,
             const PointerView& pointer = {}, const Area& area = {});

}  // namespace krs
