// The embedded 8 x 16 console font in CP437 order, and the CP437 <-> Unicode mapping that its
// own Unicode table gives.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace krs {

using GlyphRows = std::array<std::uint8_t, 16>;  // bit 7 is the leftmost pixel

const GlyphRows& Glyph(std::uint8_t code);
// The CP437 code whose glyph shows c, or '?' when the font has none.
std::uint8_t Cp437FromUnicode(char32_t c);
char32_t UnicodeFromCp437(std::uint8_t code);
// One code point in UTF-8.
std::string Utf8(char32_t c);
// The code's glyph as terminal output: its character in UTF-8, a blank where that is a control.
std::string Utf8FromCp437(std::uint8_t code);

}  // namespace krs
