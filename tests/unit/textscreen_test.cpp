#include "services/textscreen.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "services/vterm_guard.h"

namespace {

// The colour of the glyph's pixels in a text cell (0 when the cell shows nothing).
int InkAt(int column, int row) {
  static krs::Pixels pixels;
  krs::TextRender(pixels);
  constexpr int kTop = (krs::kHeight - krs::kTextRows * krs::kCellHeight) / 2;
  for (int y = kTop + row * krs::kCellHeight; y < kTop + (row + 1) * krs::kCellHeight; ++y) {
    for (int x = column * krs::kCellWidth; x < (column + 1) * krs::kCellWidth; ++x) {
      const int ink = pixels[static_cast<std::size_t>(y * krs::kWidth + x)];
      if (ink != 0) return ink;
    }
  }
  return 0;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

constexpr int kGrey = 7;
constexpr int kRed = 4;  // ANSI red in the PC's colour order

// A CSI sequence may carry more parameters than libvterm holds (16): the shell stays up, the
// first 16 take effect, the rest are dropped, and what follows is shown as usual.
TEST(TextScreen, KeepsTheFirstSixteenParametersOfALongSequence) {
  struct Case {
    const char* what;
    std::string output;
    int ink;
  };
  const Case cases[] = {
      {"red as the 16th parameter", "\x1b[" + Repeat("0;", 15) + "31mX", kRed},
      {"red as the 17th parameter", "\x1b[" + Repeat("0;", 16) + "31mX", kGrey},
      {"the issue's colour sequence", "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18m\x1b[mX",
       kGrey},
      {"colons count as separators", "\x1b[" + Repeat("0:", 16) + "31mX", kGrey},
      {"a thousand parameters", "\x1b[" + Repeat("31;", 1000) + "mX", kRed},
      {"inside a title string", "\x1b]0;\x1b[" + Repeat("0;", 16) + "31mX", kGrey},
      {"with controls inside", "\x1b[" + Repeat("0;\r", 16) + "31mX", kGrey},
      {"after an intermediate", "\x1b([" + Repeat("0;", 16) + "31mX", kGrey},
      {"with a leader", "\x1b[?" + Repeat("0;", 40) + "h\x1b[31mX", kRed},
  };
  for (const auto& c : cases) {
    for (const bool bytewise : {false, true}) {
      krs::TextReset();
      if (bytewise) {
        for (const char ch : c.output) krs::TextFeed(std::string_view(&ch, 1));
      } else {
        krs::TextFeed(c.output);
      }
      EXPECT_EQ(krs::TextRow(0).substr(0, 2), "X ") << c.what << (bytewise ? ", bytewise" : "");
      EXPECT_EQ(InkAt(0, 0), c.ink) << c.what << (bytewise ? ", bytewise" : "");
    }
  }
}

// Pieces of output in buffers of their exact size, so that the sanitizers see a read past one.
void FeedPieces(std::initializer_list<std::string_view> pieces) {
  for (const std::string_view piece : pieces) {
    const std::vector<char> bytes(piece.begin(), piece.end());
    krs::TextFeed(std::string_view(bytes.data(), bytes.size()));
  }
}

// A string (a title, a status query) ends at ESC and backslash wherever reads cut it, and
// whatever comes between the two.
TEST(TextScreen, EndsAStringWhereverItsEndIsCut) {
  struct Case {
    const char* what;
    std::initializer_list<std::string_view> pieces;
    int row;  // where the X lands
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"cut between ESC and backslash", {"\x1b]0;title\x1b", "\\X"}, 0},
      {"a NUL between", {"\x1b]0;title\x1b\0\\X"sv}, 0},
      {"a NUL and a cut between", {"\x1bP$qm\x1b", "\0"sv, "\\X"}, 0},
      {"a line feed between", {"\x1b]0;title\x1b\n\\X"}, 1},
      {"a line feed and a cut between", {"\x1b]0;title\x1b\n", "\\X"}, 1},
  };
  for (const auto& c : cases) {
    krs::TextReset();
    FeedPieces(c.pieces);
    EXPECT_EQ(krs::TextRow(c.row).substr(0, 2), "X ") << c.what;
  }
  // A string that comes whole still works: a status query gets its answer.
  krs::TextRepliesSent();
  krs::TextFeed("\x1b[1m\x1bP$qm\x1b\\");
  EXPECT_EQ(krs::TextReplies(), "\x1bP1$r1m\x1b\\");
  krs::TextRepliesSent();
}

// REP repeats the last character; where that has no width (nothing printed yet, a
// zero-width or combining character last), libvterm would loop for ever, so it is dropped.
TEST(TextScreen, RepeatsOnlyWhatHasAWidth) {
  struct Case {
    const char* what;
    std::string output;
    std::string row;
  };
  const Case cases[] = {
      {"nothing printed yet", "\x1b[5bX", "X "},
      {"a letter", "x\x1b[4bX", "xxxxxX "},
      {"a letter, then a carriage return", "x\r\x1b[2bX", "xxX "},
      {"a letter of the console font", "\xc3\xa9\x1b[2b", "\x82\x82\x82 "},
      {"a box-drawing line", "\xe2\x94\x80\x1b[2b", "\xc4\xc4\xc4 "},
      {"a zero-width space", "\xe2\x80\x8b\x1b[3bX", "X "},
      {"a combining accent", "a\xcc\x81\x1b[3bX", "aX "},
      {"a control character", "\xc2\x80\x1b[3b", "? "},
      {"a count beyond the row", "x\x1b[200b", std::string(80, 'x')},
  };
  for (const auto& c : cases) {
    krs::TextReset();
    krs::TextFeed(c.output);
    EXPECT_EQ(krs::TextRow(0).substr(0, c.row.size()), c.row) << c.what;
  }
}

// A cell keeps at most the 5 marks it can show after its character. libvterm would keep every
// one (10 million accents after a letter grew the shell by 50 MB), so the guard drops the rest,
// however the output is cut into pieces; characters that take a cell of their own all pass.
TEST(TextScreen, BoundsWhatOneCellHolds) {
  const std::string acute = "\xcc\x81", five = Repeat(acute, 5);
  const std::string zero_width_space = "\xe2\x80\x8b";
  struct Case {
    const char* what;
    std::string output;
    std::string passed;
  };
  const Case cases[] = {
      {"accents after a letter", "a" + Repeat(acute, 1000), "a" + five},
      {"a letter starts a cell again", "a" + Repeat(acute, 7) + "b" + Repeat(acute, 7),
       "a" + five + "b" + five},
      {"a sequence between them", "a" + five + "\x1b[1m" + Repeat(acute, 3),
       "a" + five + "\x1b[1m"},
      {"zero-width spaces", "a" + Repeat(zero_width_space, 9), "a" + Repeat(zero_width_space, 5)},
      {"letters beyond ASCII", Repeat("\xd0\xb6\xc3\xa9", 200), Repeat("\xd0\xb6\xc3\xa9", 200)},
  };
  for (const auto& c : cases) {
    for (const bool bytewise : {false, true}) {
      krs::VtermGuard guard;
      std::string passed, piece;
      for (std::size_t at = 0; at < c.output.size(); at += bytewise ? 1 : c.output.size()) {
        guard.Filter(std::string_view(c.output).substr(at, bytewise ? 1 : std::string::npos),
                     piece);
        passed += piece;
      }
      EXPECT_EQ(passed, c.passed) << c.what << (bytewise ? ", byte by byte" : "");
    }
  }
}

// Only sequences are cut: text keeps every separator, and a sequence a program left open
// does not swallow the next program's first characters.
TEST(TextScreen, LeavesTextAlone) {
  krs::TextReset();
  const std::string semicolons = Repeat(";", 30) + Repeat(":", 30);
  krs::TextFeed(semicolons);
  EXPECT_EQ(krs::TextRow(0).substr(0, 61), semicolons + " ");
  krs::TextFeed("\x1b[1;2");
  krs::TextReset();
  krs::TextFeed("hello");
  EXPECT_EQ(krs::TextRow(0).substr(0, 6), "hello ");
}

// Reports wait whole and bounded, however many queries a program makes without reading.
TEST(TextScreen, KeepsWaitingReportsWholeAndBounded) {
  krs::TextReset();
  krs::TextRepliesSent();
  krs::TextFeed("\x1b[c");
  EXPECT_EQ(krs::TextReplies(), "\x1b[?1;2c");
  krs::TextRepliesSent();
  const std::string answer = "\x1b[>0;100;0c";
  krs::TextFeed(Repeat("\x1b[>c", 100000));
  const std::string_view waiting = krs::TextReplies();
  EXPECT_LE(waiting.size(), krs::kMaxReplyBytes);
  EXPECT_GT(waiting.size(), krs::kMaxReplyBytes - answer.size());
  EXPECT_EQ(waiting, Repeat(answer, static_cast<int>(waiting.size() / answer.size())));
  krs::TextRepliesSent();
  EXPECT_TRUE(krs::TextReplies().empty());
  // What the last program did not get is not handed to the next.
  krs::TextFeed("\x1b[c");
  krs::TextReset();
  EXPECT_TRUE(krs::TextReplies().empty());
}

}  // namespace

namespace {

// Whether the cell shows the cursor: its two bottom rows in the text colour.
bool CursorAt(const krs::Pixels& pixels, int column, int row) {
  constexpr int kTop = (krs::kHeight - krs::kTextRows * krs::kCellHeight) / 2;
  for (int y = kTop + (row + 1) * krs::kCellHeight - 2; y < kTop + (row + 1) * krs::kCellHeight;
       ++y) {
    for (int x = column * krs::kCellWidth; x < (column + 1) * krs::kCellWidth; ++x) {
      if (pixels[static_cast<std::size_t>(y * krs::kWidth + x)] != kGrey) return false;
    }
  }
  return true;
}

// The cursor is drawn where the output left it, and not while the program hides it; any output
// marks the screen changed, and drawing it takes the mark.
TEST(TextScreen, DrawsTheCursorWhereTheOutputLeftIt) {
  struct Case {
    const char* output;
    int column, row;  // -1: no cursor anywhere
  };
  const Case cases[] = {
      {"", 0, 0},
      {"ab\r\nc", 1, 1},
      {"\x1b[10;20H", 19, 9},
      {"\x1b[25;80Hx", 79, 24},  // the last cell: the cursor stays on it
      {"\x1b[?25l", -1, -1},
      {"\x1b[?25l\x1b[?25h\x1b[3;4H", 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    krs::TextReset();
    krs::TextFeed(c.output);
    static krs::Pixels pixels;
    krs::TextRender(pixels);
    for (int row = 0; row < krs::kTextRows; ++row) {
      for (int column = 0; column < krs::kTextColumns; ++column) {
        ASSERT_EQ(CursorAt(pixels, column, row), column == c.column && row == c.row)
            << column << "," << row;
      }
    }
  }
  krs::TextReset();
  EXPECT_TRUE(krs::TextChanged());
  static krs::Pixels pixels;
  krs::TextRender(pixels);
  EXPECT_FALSE(krs::TextChanged());
  krs::TextFeed("\x1b[6n");  // a report asked for, nothing drawn: presenting finds no change
  EXPECT_TRUE(krs::TextChanged());
}

}  // namespace
