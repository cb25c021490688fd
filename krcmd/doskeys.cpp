// Keys typed on krcmd's terminal before the emulator's window had the keyboard, as the BIOS
// keystrokes (ASCII code and scan code, US layout) that DOSRUN.COM puts into the keyboard
// buffer ahead of the program. The bytes are what the shell's text mode sends for a key.
#include <array>
#include <string_view>
#include <utility>

#include "krcmd/dosbox.h"
#include "services/font.h"

namespace krcmd {
namespace {

// The keyboard buffer of the BIOS holds this many keystrokes; a DOS PC beeps at the next.
constexpr std::size_t kBiosBufferKeys = 15;

// Scan codes of the printable ASCII characters from ' ' on, shifted ones on the same key.
constexpr std::array<std::uint8_t, 95> kScans = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34,
    0x35,                                                        // ' ' to '/'
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,  // '0' to '9'
    0x27, 0x27, 0x33, 0x0D, 0x34, 0x35, 0x03,                    // ':' to '@'
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,  // 'A' to 'Z'
    0x1A, 0x2B, 0x1B, 0x07, 0x0C, 0x29,                                // '[' to '`'
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,  // 'a' to 'z'
    0x1A, 0x2B, 0x1B, 0x29,                                            // '{' to '~'
};

// The terminal's sequences for the keys that have no character, and their scan codes.
constexpr std::array<std::pair<std::string_view, std::uint8_t>, 22> kSequences = {{
    {"\x1b[A", 0x48},   {"\x1b[B", 0x50},   {"\x1b[C", 0x4D},   {"\x1b[D", 0x4B},
    {"\x1b[H", 0x47},   {"\x1b[F", 0x4F},   {"\x1b[2~", 0x52},  {"\x1b[3~", 0x53},
    {"\x1b[5~", 0x49},  {"\x1b[6~", 0x51},  {"\x1bOP", 0x3B},   {"\x1bOQ", 0x3C},
    {"\x1bOR", 0x3D},   {"\x1bOS", 0x3E},   {"\x1b[15~", 0x3F}, {"\x1b[17~", 0x40},
    {"\x1b[18~", 0x41}, {"\x1b[19~", 0x42}, {"\x1b[20~", 0x43}, {"\x1b[21~", 0x44},
    {"\x1b[23~", 0x85}, {"\x1b[24~", 0x86},
}};

// A control character as the BIOS gives it: Enter, Backspace, Tab and Esc from their keys,
// the rest Ctrl and a letter.
std::pair<std::uint8_t, std::uint8_t> Control(std::uint8_t c) {
  switch (c) {
    case '\r':
    case '\n':  // a terminal in line mode has made Enter's CR a LF
      return {'\r', 0x1C};
    case 0x7F:
      return {0x08, 0x0E};
    case '\t':
      return {'\t', 0x0F};
    case 0x1B:
      return {0x1B, 0x01};
    default:
      if (c >= 1 && c <= 26) return {c, kScans[static_cast<std::size_t>('a' + c - 1 - ' ')]};
      return {0, 0};
  }
}

// The length of the UTF-8 sequence `text` starts with and its character; 0 when it is none.
std::pair<std::size_t, char32_t> Utf8Character(std::string_view text) {
  const auto first = static_cast<unsigned char>(text[0]);
  const std::size_t length = first >= 0xF8   ? 0
                             : first >= 0xF0 ? 4
                             : first >= 0xE0 ? 3
                             : first >= 0xC0 ? 2
                                             : 0;
  if (length == 0 || text.size() < length) return {0, 0};
  char32_t c = first & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return {0, 0};
    c = (c << 6) | (next & 0x3F);
  }
  return {length, c};
}

}  // namespace

std::string DosKeystrokes(std::string_view typed) {
  std::string keys;
  auto add = [&](std::uint8_t ascii, std::uint8_t scan) {
    keys.push_back(static_cast<char>(ascii));
    keys.push_back(static_cast<char>(scan));
  };
  while (!typed.empty() && keys.size() < 2 * kBiosBufferKeys) {
    const auto c = static_cast<std::uint8_t>(typed[0]);
    std::size_t used = 1;
    if (c == 0x1B && typed.size() > 1) {
      for (const auto& [sequence, scan] : kSequences) {
        if (typed.starts_with(sequence)) {
          used = sequence.size();
          add(0, scan);
          break;
        }
      }
      if (used == 1) add(0x1B, 0x01);
    } else if (c >= ' ' && c < 0x7F) {
      add(c, kScans[c - ' ']);
    } else if (c >= 0x80) {
      // A character beyond ASCII comes as UTF-8; DOS has its CP437 code, typed with Alt.
      const auto [length, character] = Utf8Character(typed);
      if (length != 0) {
        used = length;
        add(krs::Cp437FromUnicode(character), 0);
      }
    } else if (const auto [ascii, scan] = Control(c); scan != 0) {
      add(ascii, scan);
    }
    typed.remove_prefix(used);
  }
  return static_cast<char>(keys.size() / 2) + keys;
}

}  // namespace krcmd
