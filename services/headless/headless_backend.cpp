/*
 * Plays a script of input steps to the shell and keeps the last presented frame for checks. The
 * builder methods append to steps_, and NextEvent takes steps from its front, moving the further
 * events of a step to pending_, which is emptied first. Steps that cannot go on yet are polled
 * through StillWaiting, which ends the script with a failure after too long. SavePng is separate:
 * it turns a frame into a picture file.
 */
#include "services/headless/headless_backend.h"

#include <png.h>

#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "services/textscreen.h"

namespace krs {
namespace {

// Measured from wait_started_, which StillWaiting sets when a wait begins.
constexpr auto kWaitLimit = std::chrono::seconds(20);

// Rows are searched one by one, so text that wraps onto the next row is not found.
bool TextScreenShows(const std::string& text) {
  for (int row = 0; row < kTextRows; ++row) {
    if (TextRow(row).find(text) != std::string::npos) return true;
  }
  return false;
}

InputEvent Released(InputEvent press) {
  press.kind = InputEvent::Kind::Release;
  return press;
}

}  // namespace

HeadlessBackend& HeadlessBackend::Add(Step step) {
  steps_.push_back(std::move(step));
  return *this;
}

HeadlessBackend& HeadlessBackend::Press(int x, int y, PointerButton button) {
  Step s;
  s.event.kind = InputEvent::Kind::Press;
  s.event.button = button;
  s.event.x = static_cast<std::int16_t>(x);
  s.event.y = static_cast<std::int16_t>(y);
  s.more.push_back(Released(s.event));  // a click: the button is up again before the query
  return Add(std::move(s));
}

HeadlessBackend& HeadlessBackend::Presses(std::initializer_list<std::pair<int, int>> points) {
  Step s;
  for (auto [x, y] : points) {
    InputEvent ev;
    ev.kind = InputEvent::Kind::Press;
    ev.x = static_cast<std::int16_t>(x);
    ev.y = static_cast<std::int16_t>(y);
    // Kind::None tells that the step has no first event yet. Points (10,20) and (30,40) give the
    // press at (10,20) as event, then its release, the second press and the second release in
    // more.
    if (s.event.kind == InputEvent::Kind::None) {
      s.event = ev;
    } else {
      s.more.push_back(ev);
    }
    s.more.push_back(Released(ev));
  }
  return Add(std::move(s));
}

HeadlessBackend& HeadlessBackend::Key(std::uint8_t code) {
  Step s;
  // Keys may go out while a command runs, since they are then meant for its key sink.
  s.during_command = true;
  s.event.kind = InputEvent::Kind::Key;
  s.event.key.code = code;
  return Add(std::move(s));
}

HeadlessBackend& HeadlessBackend::Extended(std::uint8_t scan) {
  Step s;
  s.during_command = true;
  s.event.kind = InputEvent::Kind::Key;
  // The code stays 0, which marks the key as one known by its scan code.
  s.event.key.scan = scan;
  return Add(std::move(s));
}

HeadlessBackend& HeadlessBackend::Type(std::string_view text) {
  // Each byte becomes one key code, so text outside ASCII has to be given in CP437, not UTF-8.
  for (char c : text) Key(static_cast<std::uint8_t>(c));
  return *this;
}

HeadlessBackend& HeadlessBackend::Break() {
  Step s;
  // during_command stays false, so the break waits until a running command has ended.
  s.event.kind = InputEvent::Kind::Break;
  return Add(std::move(s));
}

HeadlessBackend& HeadlessBackend::WaitForText(std::string text) {
  Step s;
  s.wait_text = std::move(text);
  s.during_command = true;
  return Add(std::move(s));
}

HeadlessBackend& HeadlessBackend::Then(std::function<void()> action) {
  Step s;
  s.action = std::move(action);
  return Add(std::move(s));
}

HeadlessBackend& HeadlessBackend::During(std::function<void()> action) {
  Step s;
  s.action = std::move(action);
  s.during_command = true;
  return Add(std::move(s));
}

void HeadlessBackend::Present(const Pixels& pixels, const Palette& palette,
                              const PointerView& pointer) {
  last_frame_ = pixels;
  last_palette_ = palette;
  pointer_ = pointer;
  ++frames_;
}

InputEvent HeadlessBackend::NextEvent(int timeout_ms) {
  // Handed out even at timeout 0, so that the pump, which waits only on its first call, gets the
  // whole step in one go.
  if (!pending_.empty()) {
    InputEvent ev = pending_.front();
    pending_.pop_front();
    return ev;
  }
  // Otherwise nothing is pending at the host: a step is handed out only to a caller that waits.
  if (timeout_ms <= 0) return {};
  // Actions and fulfilled waits yield no event, so the loop goes on to the next step until one
  // gives an event or has to wait.
  while (!steps_.empty()) {
    Step& step = steps_.front();
    if (CommandRunning() && !step.during_command) {
      // On false the steps are gone and `step` refers to nothing, so the loop must be left at
      // once.
      if (!StillWaiting("a command to end before the next step", timeout_ms)) break;
      return {};
    }
    if (step.action) {
      // The step is taken off before its action runs: an action that throws or pumps events itself
      // does not meet the same step again.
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
    // The event is copied and the rest queued before pop_front destroys the step.
    waiting_ = false;
    InputEvent ev = step.event;
    pending_.insert(pending_.end(), step.more.begin(), step.more.end());
    steps_.pop_front();
    return ev;
  }
  // A program that is still running gets its time; the script ends once the shell waits again.
  if (CommandRunning() && failure_.empty()) {
    // The short sleep returns control to the caller soon, so it can look after its program. After
    // a failure this branch is skipped, and the break goes out even with a command running.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeout_ms, 2)));
    return {};
  }
  waiting_ = false;
  InputEvent end;
  end.kind = InputEvent::Kind::Break;
  return end;
}

// The first call starts the clock and later ones compare against it. Past the limit the whole
// script is dropped, not just the step at hand, since later steps would build on a state that was
// not reached.
bool HeadlessBackend::StillWaiting(const std::string& what, int timeout_ms) {
  const auto now = std::chrono::steady_clock::now();
  if (!waiting_) {
    waiting_ = true;
    wait_started_ = now;
  } else if (now - wait_started_ > kWaitLimit) {
    failure_ = "timed out waiting for " + what;
    steps_.clear();
    waiting_ = false;
    return false;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeout_ms, 2)));
  return true;
}

void HeadlessBackend::MovePointer(int x, int y) {
  pointer_.x = x;
  pointer_.y = y;
}

void HeadlessBackend::SetPointerShown(bool shown) {
  pointer_.shown = shown;
}

HeadlessBackend& InstallHeadless() {
  auto backend = std::make_unique<HeadlessBackend>();
  // Taken before the pointer is moved away; the reference is good only while the installed backend
  // exists.
  HeadlessBackend& ref = *backend;
  UseBackend(std::move(backend));
  return ref;
}

bool SavePng(const std::string& path, const Pixels& pixels, const Palette& palette,
             const PointerView& pointer, const Area& area) {
  // Checked before the file is opened, so a bad area neither creates nor empties one.
  if (area.x < 0 || area.y < 0 || area.width <= 0 || area.height <= 0 ||
      area.x + area.width > kWidth || area.y + area.height > kHeight) {
    return false;
  }
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kWidth * kHeight * 3));
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    // The mask keeps the index within 16 colours. A component of 42 becomes 42 * 255 / 63 = 170.
    const Rgb c = palette[pixels[i] & 15];
    // 6-bit components to 8 bits, 63 giving 255.
    rgb[i * 3] = static_cast<std::uint8_t>(c.r * 255 / 63);
    rgb[i * 3 + 1] = static_cast<std::uint8_t>(c.g * 255 / 63);
    rgb[i * 3 + 2] = static_cast<std::uint8_t>(c.b * 255 / 63);
  }
  if (pointer.shown) {
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; kArrow[static_cast<std::size_t>(y)][x] != '\0'; ++x) {
        const char c = kArrow[static_cast<std::size_t>(y)][x];
        const int px = pointer.x + x, py = pointer.y + y;
        // Blanks let the picture through. Without the width test, pixels past the right edge would
        // appear at the start of the next row.
        if (c == ' ' || px >= kWidth || py >= kHeight) continue;
        const std::uint8_t v = c == 'X' ? 0 : 255;
        std::uint8_t* p = &rgb[static_cast<std::size_t>((py * kWidth + px) * 3)];
        p[0] = p[1] = p[2] = v;
      }
    }
  }
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // info is null when either creation failed, so one test covers both.
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // libpng reports errors by jumping back here, past any destructors. The buffer and file are
  // therefore made before this point, and nothing that needs a destructor comes after it.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, static_cast<png_uint_32>(area.width),
               static_cast<png_uint_32>(area.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = area.y; y < area.y + area.height; ++y) {
    // Each row starts at the area's left edge; libpng reads area.width pixels of three bytes from
    // there.
    png_write_row(png, &rgb[static_cast<std::size_t>((y * kWidth + area.x) * 3)]);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace krs
