#include "services/font.h"

#include <cstddef>
#include <unordered_map>

#include "services/utf8.h"

extern const std::uint8_t kFontPsf[];
extern const std::size_t kFontPsfSize;

namespace krs {
namespace {

// PSF version 1: magic 36 04, mode, glyph height; 256 (or 512) glyphs; then, when mode bit 1
// is set, one list of UTF-16 code points per glyph, each ended by FFFF.
struct Font {
  std::array<GlyphRows, 256> glyphs{};
  std::array<char32_t, 256> unicode{};
  std::unordered_map<char32_t, std::uint8_t> to_code;

  Font() {
    const std::uint8_t mode = kFontPsf[2];
    const std::size_t height = kFontPsf[3];
    const std::size_t count = (mode & 1) ? 512 : 256;
    const std::uint8_t* p = kFontPsf + 4;
    for (std::size_t g = 0; g < 256; ++g) {
      // Rows past 16 are cut off and missing rows stay blank, but the source still advances by the
      // full height.
      for (std::size_t row = 0; row < 16 && row < height; ++row)
        glyphs[g][row] = p[g * height + row];
      // Identity stands in for glyphs to which the table gives no code point.
      unicode[g] = static_cast<char32_t>(g);
    }
    if (!(mode & 2)) return;
    // The table follows all the glyphs, also those not kept: 512 glyphs of height 16 put it at 4 +
    // 8192 = 8196.
    std::size_t at = 4 + count * height;
    for (std::size_t g = 0; g < count && at + 1 < kFontPsfSize; ++g) {
      bool first = true;
      bool in_sequence = false;
      while (at + 1 < kFontPsfSize) {
        const char32_t u = kFontPsf[at] | (kFontPsf[at + 1] << 8);
        at += 2;
        if (u == 0xFFFF) break;
        if (u == 0xFFFE) in_sequence = true;
        // Skipped entries are still read up to FFFF, or the next glyph's list would start at the
        // wrong place.
        if (in_sequence || g >= 256) continue;
        if (first) unicode[g] = u;
        first = false;
        // When two glyphs list the same code point, the lower code keeps it.
        to_code.try_emplace(u, static_cast<std::uint8_t>(g));
      }
    }
  }
};

// Made on first use: krcmd, which draws a DOS program's screen but seldom, does not pay for it
// at every start.
const Font& TheFont() {
  static const Font font;
  return font;
}

}  // namespace

const GlyphRows& Glyph(std::uint8_t code) {
  return TheFont().glyphs[code];
}

std::uint8_t Cp437FromUnicode(char32_t c) {
  const auto& map = TheFont().to_code;
  if (auto it = map.find(c); it != map.end()) return it->second;
  return c < 128 ? static_cast<std::uint8_t>(c) : '?';
}

char32_t UnicodeFromCp437(std::uint8_t code) {
  return TheFont().unicode[code];
}

std::string Utf8(char32_t c) {
  return utf8::Encode(c);
}

std::string Utf8FromCp437(std::uint8_t code) {
  const char32_t u = TheFont().unicode[code];
  return Utf8(u < 0x20 || u == 0x7F ? U' ' : u);
}

}  // namespace krs
