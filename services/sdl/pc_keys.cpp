/*
 * Translates SDL's physical key codes into PC scan codes with their prefix bytes. PcKeyOf tries
 * the letters, then the digit row, both by their offset in SDL's consecutive codes, and then
 * searches a table for every other key. It keeps no state between calls, and a key found nowhere
 * is reported by false.
 */
#include "services/sdl/pc_keys.h"

#include <SDL.h>

#include <array>
#include <utility>

namespace krs {
namespace {

constexpr std::uint8_t kExtended = 0xE0;

// One key outside the letter and digit runs; a prefix of 0 means that the scan code stands alone,
// so plain keys leave it out.
struct Entry {
  SDL_Scancode from;
  std::uint8_t scan;
  std::uint8_t prefix = 0;
};

// Letters and digits run in order in SDL's codes; the PC's follow the rows of its keyboard.
constexpr std::array<std::uint8_t, 26> kLetters = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// SDL codes are unique here but scan codes are not: the left arrow and keypad 4 are both 0x4B and
// differ only by the prefix, while backslash and the non-US hash give the same 0x2B. The table
// therefore can't be read backwards to one key. The order of the rows doesn't affect the result.
constexpr Entry kOthers[] = {
    {SDL_SCANCODE_RETURN, 0x1C},
    {SDL_SCANCODE_ESCAPE, 0x01},
    {SDL_SCANCODE_BACKSPACE, 0x0E},
    {SDL_SCANCODE_TAB, 0x0F},
    {SDL_SCANCODE_SPACE, 0x39},
    {SDL_SCANCODE_MINUS, 0x0C},
    {SDL_SCANCODE_EQUALS, 0x0D},
    {SDL_SCANCODE_LEFTBRACKET, 0x1A},
    {SDL_SCANCODE_RIGHTBRACKET, 0x1B},
    {SDL_SCANCODE_BACKSLASH, 0x2B},
    {SDL_SCANCODE_NONUSHASH, 0x2B},
    {SDL_SCANCODE_SEMICOLON, 0x27},
    {SDL_SCANCODE_APOSTROPHE, 0x28},
    {SDL_SCANCODE_GRAVE, 0x29},
    {SDL_SCANCODE_COMMA, 0x33},
    {SDL_SCANCODE_PERIOD, 0x34},
    {SDL_SCANCODE_SLASH, 0x35},
    {SDL_SCANCODE_CAPSLOCK, 0x3A},
    {SDL_SCANCODE_F1, 0x3B},
    {SDL_SCANCODE_F2, 0x3C},
    {SDL_SCANCODE_F3, 0x3D},
    {SDL_SCANCODE_F4, 0x3E},
    {SDL_SCANCODE_F5, 0x3F},
    {SDL_SCANCODE_F6, 0x40},
    {SDL_SCANCODE_F7, 0x41},
    {SDL_SCANCODE_F8, 0x42},
    {SDL_SCANCODE_F9, 0x43},
    {SDL_SCANCODE_F10, 0x44},
    {SDL_SCANCODE_F11, 0x57},
    {SDL_SCANCODE_F12, 0x58},
    {SDL_SCANCODE_PRINTSCREEN, 0x37, kExtended},
    {SDL_SCANCODE_SCROLLLOCK, 0x46},
    {SDL_SCANCODE_PAUSE, 0x45, 0xE1},
    {SDL_SCANCODE_INSERT, 0x52, kExtended},
    {SDL_SCANCODE_HOME, 0x47, kExtended},
    {SDL_SCANCODE_PAGEUP, 0x49, kExtended},
    {SDL_SCANCODE_DELETE, 0x53, kExtended},
    {SDL_SCANCODE_END, 0x4F, kExtended},
    {SDL_SCANCODE_PAGEDOWN, 0x51, kExtended},
    {SDL_SCANCODE_RIGHT, 0x4D, kExtended},
    {SDL_SCANCODE_LEFT, 0x4B, kExtended},
    {SDL_SCANCODE_DOWN, 0x50, kExtended},
    {SDL_SCANCODE_UP, 0x48, kExtended},
    {SDL_SCANCODE_NUMLOCKCLEAR, 0x45},
    {SDL_SCANCODE_KP_DIVIDE, 0x35, kExtended},
    {SDL_SCANCODE_KP_MULTIPLY, 0x37},
    {SDL_SCANCODE_KP_MINUS, 0x4A},
    {SDL_SCANCODE_KP_PLUS, 0x4E},
    {SDL_SCANCODE_KP_ENTER, 0x1C, kExtended},
    {SDL_SCANCODE_KP_1, 0x4F},
    {SDL_SCANCODE_KP_2, 0x50},
    {SDL_SCANCODE_KP_3, 0x51},
    {SDL_SCANCODE_KP_4, 0x4B},
    {SDL_SCANCODE_KP_5, 0x4C},
    {SDL_SCANCODE_KP_6, 0x4D},
    {SDL_SCANCODE_KP_7, 0x47},
    {SDL_SCANCODE_KP_8, 0x48},
    {SDL_SCANCODE_KP_9, 0x49},
    {SDL_SCANCODE_KP_0, 0x52},
    {SDL_SCANCODE_KP_PERIOD, 0x53},
    {SDL_SCANCODE_NONUSBACKSLASH, 0x56},
    {SDL_SCANCODE_APPLICATION, 0x5D, kExtended},
    {SDL_SCANCODE_LCTRL, 0x1D},
    {SDL_SCANCODE_LSHIFT, 0x2A},
    {SDL_SCANCODE_LALT, 0x38},
    {SDL_SCANCODE_LGUI, 0x5B, kExtended},
    {SDL_SCANCODE_RCTRL, 0x1D, kExtended},
    {SDL_SCANCODE_RSHIFT, 0x36},
    {SDL_SCANCODE_RALT, 0x38, kExtended},
    {SDL_SCANCODE_RGUI, 0x5C, kExtended},
    {SDL_SCANCODE_SYSREQ, 0x54},
    {SDL_SCANCODE_KP_EQUALS, 0x0D},
    {SDL_SCANCODE_MODE, 0x38, kExtended},
};

}  // namespace

bool PcKeyOf(int scancode, bool down, PcKey& key) {
  // Everything is reset first, so a reused `key` carries no prefix over from an earlier key; the
  // letter and digit branches set only the scan code and rely on this.
  key = PcKey{};
  key.down = down;
  if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) {
    // SDL_SCANCODE_C lies 2 after A and so takes the third entry, 0x2E.
    key.scan = kLetters[static_cast<std::size_t>(scancode - SDL_SCANCODE_A)];
    return true;
  }
  // 1 to 9, then 0, as on the PC's row.
  if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_0) {
    // SDL puts 0 after 9, so 1 gives 0x02, 9 gives 0x0A and 0 gives 0x0B.
    key.scan = static_cast<std::uint8_t>(0x02 + scancode - SDL_SCANCODE_1);
    return true;
  }
  for (const Entry& e : kOthers) {
    if (e.from != scancode) continue;
    // The scan code is the same for press and release, as `down` alone tells them apart. Keypad
    // Enter gives 0x1C with 0xE0, Return 0x1C without it.
    key.scan = e.scan;
    key.prefix = e.prefix;
    return true;
  }
  // `key` now holds only `down` beside its defaults, so its scan code means nothing to the caller.
  return false;
}

}  // namespace krs
