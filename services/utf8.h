// The one UTF-8 codec of the shell and krcmd: how long a sequence a lead byte starts, whether
// the bytes at a place are a valid sequence, the character a sequence stands for and the bytes
// of a character. Header only, so that every layer (the text screen, its guard, the window's
// text input, krcmd) includes the same rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace krs::utf8 {

// The length of the sequence `lead` starts as its high bits say (1 for ASCII, 2, 3 or 4), 0
// for a continuation byte or one that starts nothing (F8-FF). It reads the bits only, as a
// terminal does; SequenceAt is the strict reading.
constexpr std::size_t LengthOf(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xC0) return 0;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  return 0;
}

// Where the run of ASCII that starts at `at` ends: the first byte from there above 127, or the
// text's end. Eight bytes at a time, as program output is mostly ASCII.
inline std::size_t AsciiEnd(std::string_view text, std::size_t at) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  for (std::uint64_t word = 0; at + sizeof word <= text.size(); at += sizeof word) {
    std::memcpy(&word, text.data() + at, sizeof word);
    if ((word & kHighBits) != 0) break;
  }
  while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80) ++at;
  return at;
}

// How many bytes from `at` form a valid sequence (overlong forms, surrogates and code points
// past U+10FFFF ruled out by the range of its second byte): its length, 0 when they do not,
// -1 when the text ends before that can be told.
constexpr int SequenceAt(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return 1;
  if (lead < 0xC2 || lead > 0xF4) return 0;
  const std::size_t length = LengthOf(lead);
  const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  for (std::size_t k = 1; k < length; ++k) {
    if (at + k == text.size()) return -1;
    const auto c = static_cast<unsigned char>(text[at + k]);
    const bool fits = k == 1 ? c >= low && c <= high : c >= 0x80 && c <= 0xBF;
    if (!fits) return 0;
  }
  return static_cast<int>(length);
}

// The character of a whole sequence, its length as its lead byte says.
constexpr char32_t Decode(std::string_view sequence) {
  const auto lead = static_cast<unsigned char>(sequence[0]);
  const std::size_t length = LengthOf(lead);
  if (length <= 1) return lead;
  char32_t c = lead & (0x7Fu >> length);
  for (std::size_t k = 1; k < length && k < sequence.size(); ++k)
    c = (c << 6) | (static_cast<unsigned char>(sequence[k]) & 0x3Fu);
  return c;
}

// The characters of a text; a byte that starts no valid sequence is U+FFFD.
inline std::u32string DecodeAll(std::string_view text) {
  std::u32string out;
  for (std::size_t at = 0; at < text.size();) {
    const int length = SequenceAt(text, at);
    if (length <= 0) {
      out.push_back(U'\uFFFD');
      ++at;
      continue;
    }
    out.push_back(Decode(text.substr(at, static_cast<std::size_t>(length))));
    at += static_cast<std::size_t>(length);
  }
  return out;
}

// The bytes of a character.
inline std::string Encode(char32_t c) {
  std::string bytes;
  auto continuation = [&](int shift) {
    bytes.push_back(static_cast<char>(0x80 | ((c >> shift) & 0x3F)));
  };
  if (c < 0x80) {
    bytes.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    bytes.push_back(static_cast<char>(0xC0 | (c >> 6)));
    continuation(0);
  } else if (c < 0x10000) {
    bytes.push_back(static_cast<char>(0xE0 | (c >> 12)));
    continuation(6);
    continuation(0);
  } else {
    bytes.push_back(static_cast<char>(0xF0 | (c >> 18)));
    continuation(12);
    continuation(6);
    continuation(0);
  }
  return bytes;
}

}  // namespace krs::utf8
