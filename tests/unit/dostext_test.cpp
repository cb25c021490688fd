#include "services/dostext.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "services/command.h"
#include "services/font.h"
#include "services/textscreen.h"
#include "services/utf8.h"
#include "tests/support/script.h"
#include "tests/support/support.h"

namespace {

// A DOS text file's box and accents in CP437.
constexpr std::string_view kBoxTop = "\xC9\xCD\xCD\xBB";
constexpr std::string_view kAccents = "Sch\x94n \x82t\x82";

// The output as pty reads may cut it: whole, in two at every place, and byte by byte.
std::vector<std::vector<std::string>> Cuts(const std::string& output) {
  std::vector<std::vector<std::string>> cuts = {{output}};
  for (std::size_t at = 1; at < output.size(); ++at)
    cuts.push_back({output.substr(0, at), output.substr(at)});
  std::vector<std::string> bytes;
  for (const char c : output) bytes.emplace_back(1, c);
  cuts.push_back(bytes);
  return cuts;
}

// Output that is not UTF-8 shows as CP437, valid UTF-8 as it stands, wherever the output is
// cut into pieces.
TEST(DosText, ShowsBytesThatAreNotUtf8AsTheirCp437Characters) {
  struct Case {
    const char* what;
    std::string output;
    std::string shown;  // the row's first cells as CP437 codes
  };
  const Case cases[] = {
      {"a CP437 box", std::string(kBoxTop), "\xC9\xCD\xCD\xBB"},
      {"CP437 accents", std::string(kAccents), "Sch\x94n \x82t\x82"},
      {"the same in UTF-8", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x90\xE2\x95\x97 Sch\xC3\xB6n",
       "\xC9\xCD\xCD\xBB Sch\x94n"},
      {"a box's bottom", "\xC8\xCD\xCD\xBC", "\xC8\xCD\xCD\xBC"},
      {"runs apart", "\xC3\xB6 \x94", "\x94 \x94"},
      {"a run that is not UTF-8 throughout", "\xC3\xB6\x94", "\xC3\xB6\x94"},
      {"a lead byte before ASCII", "\xC3(", "\xC3("},
      {"a lead byte before another", "\xE2\xC9", "\xE2\xC9"},
      {"an overlong form", "\xC0\xAF", "\xC0\xAF"},
      {"a surrogate", "\xED\xA0\x80", "\xED\xA0\x80"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\xF4\x90\x80\x80"},
      {"a valid pair on its own stays UTF-8", "x\xCD\xBB!", "x?!"},
      {"controls keep their meaning", "\xC9\r\xBB\x1b[31m\xB3", "\xBB\xB3"},
  };
  for (const auto& c : cases) {
    for (const auto& pieces : Cuts(c.output)) {
      krs::TextReset();
      for (const auto& piece : pieces) krs::TextFeed(piece);
      ASSERT_EQ(krs::TextRow(0).substr(0, c.shown.size() + 1), c.shown + " ")
          << c.what << ", in " << pieces.size() << " pieces, the first " << pieces[0].size();
    }
  }
}

// The cells are drawn with the font's CP437 glyphs.
TEST(DosText, DrawsTheBoxWithTheConsoleFontsGlyphs) {
  krs::TextReset();
  krs::TextFeed(std::string(kBoxTop) + "\r\n" + std::string(kAccents));
  static krs::Pixels pixels;
  krs::TextRender(pixels);
  constexpr int kTop = (krs::kHeight - krs::kTextRows * krs::kCellHeight) / 2;
  const std::string rows[] = {std::string(kBoxTop), std::string(kAccents)};
  for (int row = 0; row < 2; ++row) {
    for (std::size_t col = 0; col < rows[row].size(); ++col) {
      const auto code = static_cast<std::uint8_t>(rows[row][col]);
      const krs::GlyphRows& glyph = krs::Glyph(code);
      for (int y = 0; y < krs::kCellHeight; ++y) {
        for (int x = 0; x < krs::kCellWidth; ++x) {
          const bool ink = (glyph[static_cast<std::size_t>(y)] & (0x80 >> x)) != 0;
          const std::size_t at = static_cast<std::size_t>(
              (kTop + row * krs::kCellHeight + y) * krs::kWidth + static_cast<int>(col) * 8 + x);
          ASSERT_EQ(pixels[at] != 0, ink) << "code " << int{code} << " at " << x << "," << y;
        }
      }
    }
  }
}

// A read that ends inside a sequence: the tail waits for the next piece, and shows as CP437
// when what follows does not continue it, or when the shell writes to the screen itself.
TEST(DosText, HoldsASequenceThatAReadCutUntilTheNextPiece) {
  krs::DosTextDecoder decoder;
  EXPECT_EQ(decoder.Decode("ab\xE2\x95"), "ab");
  EXPECT_EQ(decoder.Decode("\x94"
                           "c"),
            "\xE2\x95\x94"
            "c");
  EXPECT_EQ(decoder.Decode("\xF0"), "");
  EXPECT_EQ(decoder.Decode(""), "");
  EXPECT_EQ(decoder.Decode("\x9F"), "");
  EXPECT_EQ(decoder.Decode("!"), "\xE2\x89\xA1\xC6\x92!");  // CP437 F0 and 9F: U+2261, U+0192
  EXPECT_EQ(decoder.Decode("\xC3"), "");
  EXPECT_EQ(decoder.Flush(), "\xE2\x94\x9C");  // CP437 C3: U+251C
  EXPECT_EQ(decoder.Decode("\xC3"), "");
  decoder.Reset();
  EXPECT_EQ(decoder.Decode("x"), "x");
  // A run valid so far waits for its end; a long one is UTF-8 text and goes out whole.
  std::string accents;
  for (int i = 0; i < 20; ++i) accents += "\xC3\xA9";
  EXPECT_EQ(decoder.Decode(accents), "");
  EXPECT_EQ(decoder.Decode("\r\n"), accents + "\r\n");
  const std::string longer = accents + accents + accents + "\xC3";
  EXPECT_EQ(decoder.Decode(longer), accents + accents + accents);
  EXPECT_EQ(decoder.Decode("\xA9"), "");
  EXPECT_EQ(decoder.Decode("\n"), "\xC3\xA9\n");

  krs::TextReset();
  krs::TextFeed("A\xC9");
  krs::TextPut(5, 0, 'x');
  EXPECT_EQ(krs::TextRow(0).substr(0, 7), "A\xC9   x ");
}

// Every byte above 127 comes back as itself through the font's table, so a cell shows the
// byte the program wrote.
TEST(DosText, EveryHighByteShowsAsItself) {
  for (int code = 0x80; code <= 0xFF; ++code) {
    krs::TextReset();
    // After a blank, so that no byte before it makes a sequence with it.
    krs::TextFeed(std::string(1, ' ') + static_cast<char>(code) + " ");
    EXPECT_EQ(static_cast<unsigned char>(krs::TextRow(0)[1]), code) << code;
  }
}

// TYPE of a DOS text file through the interpreter on its pty, as a batch file of a game does.
TEST(DosText, TypeOfADosTextFileShowsItsBoxAndAccents) {
  krtest::StartDirectory start;
  krtest::InstallScript();
  krtest::WriteFile(start / "BOX.TXT",
                    std::string(kBoxTop) + "\r\n\xBA" + std::string(kAccents) + "\xBA\r\n");
  krs::TextReset();
  std::uint16_t status = 0xFFFF;
  ASSERT_TRUE(RunCommandLine("TYPE BOX.TXT", status));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(krs::TextRow(0).substr(0, 5), std::string(kBoxTop) + " ");
  EXPECT_EQ(krs::TextRow(1).substr(0, 12), "\xBA" + std::string(kAccents) + "\xBA ");
}

}  // namespace

// The codec every decoder and encoder shares: a character's bytes decode back to it, the
// strict reading refuses overlong forms, surrogates and code points past U+10FFFF and tells
// a cut sequence, and a text decodes with U+FFFD for each byte that starts nothing.
TEST(Utf8, OneCodecEncodesDecodesAndRefusesWhatIsNoUtf8) {
  for (const char32_t c : {U'A', U'\u00e9', U'\u2550', U'\U0001F600', U'\U0010FFFF'}) {
    const std::string bytes = krs::utf8::Encode(c);
    EXPECT_EQ(krs::utf8::SequenceAt(bytes, 0), static_cast<int>(bytes.size()));
    EXPECT_EQ(krs::utf8::Decode(bytes), c);
  }
  struct Case {
    std::string bytes;
    int length;
  };
  const Case cases[] = {
      {"\xC0\x80", 0},          // overlong
      {"\xE0\x80\x80", 0},      // overlong
      {"\xED\xA0\x80", 0},      // a surrogate
      {"\xF4\x90\x80\x80", 0},  // past U+10FFFF
      {"\x80", 0},              // a continuation byte alone
      {"\xE2\x82", -1},         // cut: the rest may follow
      {"\xE2\x82\xAC", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(krs::utf8::SequenceAt(c.bytes, 0), c.length) << c.bytes;
  EXPECT_EQ(krs::utf8::DecodeAll("a\xFF\xC3\xA9"), U"a\uFFFD\u00e9");
}
