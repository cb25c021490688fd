// Input as the shell's loops see it: press counts per button, the buttons down, the key queue
// and the pointer, all fed from the backend's events by the pump. While a command runs, keys
// go to its sink instead of the queue.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "services/screen.h"

// A break request (Ctrl+C, Ctrl+Break, closing the window) unwinds to the program's body as
// this exception, so the program ends the normal way with every resource released.
struct BreakRequest {};

namespace krs {

// A key as the keyboard delivers it: a CP437 character, or (code 0) a PC scan code.
struct KeyEvent {
  std::uint8_t code = 0;
  std::uint8_t scan = 0;
};

// A key of the PC keyboard going down or up, by its scan code of set 1 and the prefix of an
// extended key (0xE0; 0xE1 for Pause). A guest takes these; the shell the KeyEvents.
struct PcKey {
  std::uint8_t scan = 0;
  std::uint8_t prefix = 0;
  bool down = true;
  bool operator==(const PcKey&) const = default;
};

struct InputEvent {
  // Motion: the pointer moved to (x, y). Host: an event of the host that is no input here
  // (focus, expose, the wheel); it ends a wait and is otherwise ignored. PcKey: a key went
  // down or up; the Key or Break it means, if any, follows it.
  enum class Kind : std::uint8_t { None, Press, Release, Motion, Key, Host, Break, PcKey };
  Kind kind = Kind::None;
  PointerButton button = LeftButton;
  std::int16_t x = 0, y = 0;  // framebuffer pixels
  KeyEvent key;
  PcKey pc;
  bool typed = false;  // a Break typed (Ctrl+Break), not the window closed
};

struct PointerView {
  bool shown = false;
  int x = 0, y = 0;
};

// Back to the start: no presses, no keys, the pointer hidden at the centre.
void ResetInput();

// Takes every pending host event and applies it: presses are counted, keys queued or sent to
// the running command. With nothing pending, first waits up to timeout_ms (-1: for as long as
// it takes) for the host, or for one of the descriptors in `also` to become readable.
void PumpEvents(int timeout_ms, std::span<const int> also = {});
// Work that waits until the shell has drawn its first screen and waits for input: run once,
// right before the first wait of PumpEvents that may block, in the order given.
void WhenFirstWaiting(std::function<void()> work);

struct Presses {
  std::uint16_t count = 0;
  std::int16_t x = 0, y = 0;  // where the last one was
};
std::uint16_t PendingPresses(PointerButton button);
// The presses of a button since the last call, which clears them.
Presses TakePresses(PointerButton button);
ButtonSet ButtonsDown();
void ClearPresses();

bool KeyQueued();
char TakeKey();  // the queue must not be empty
void ClearKeys();

// While a command runs, keys go to it instead of the key queue; it sees the PC keys too.
class KeySink {
 public:
  virtual ~KeySink() = default;
  virtual void Key(const KeyEvent& key) = 0;
  virtual void Raw(const PcKey& /*key*/) {}
};
void SetKeySink(KeySink* sink);
bool CommandRunning();

// While a guest shows, it takes the PC keys, a typed break among them, and the pointer with
// its buttons (framebuffer pixels); the shell's own keys and presses are not made.
class GuestInput {
 public:
  virtual ~GuestInput() = default;
  virtual void Key(const PcKey& key) = 0;
  virtual void Pointer(int x, int y, ButtonSet buttons) = 0;
};
void SetGuestInput(GuestInput* guest);

// The pointer's nesting level (0: shown) and where it is drawn.
void SetPointerLevel(int level);
int PointerLevel();
bool PointerShown();
PointerView Pointer();
void PlacePointer(int x, int y);

}  // namespace krs
