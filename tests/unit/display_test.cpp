/*
 * Exercises the display, pointer and input services through the procedures that programs call. The
 * tests draw, then read single pixels back with At, or queue events and read them through
 * QueryPresses and GetKey. The framebuffer, palette, mode, pointer level and input queues are
 * shared state, so the fixture puts a fresh script and graphics mode in place before a test body
 * runs. Where a script is not enough, small backends replace it: one feeds fixed events, the other
 * records which rows were presented.
 */
#include "services/display.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "MOD/Graphic1.h"
#include "MOD/Menu.h"
#include "services/backend.h"
#include "services/font.h"
#include "services/guest.h"
#include "services/input.h"
#include "services/keys.h"
#include "services/painter.h"
#include "tests/support/screen.h"
#include "tests/support/script.h"

namespace {

using krtest::At;

class DisplayTest : public ::testing::Test {
 protected:
  // InstallScript also displaces a backend that an earlier test passed to UseBackend. The mode is
  // set because drawing in text mode ends the program, as the death test at the end shows.
  void SetUp() override {
    krtest::InstallScript();
    SetGraphicsMode(0x12);
  }
};

TEST_F(DisplayTest, LinesIncludeBothEndPointsAndFlipInverts) {
  DrawLine(10, 10, 20, 13, 5, SetPixels);
  EXPECT_EQ(At(10, 10), 5);
  EXPECT_EQ(At(20, 13), 5);
  // A line whose ends coincide still lights its one pixel.
  DrawLine(30, 30, 30, 30, 6, SetPixels);
  EXPECT_EQ(At(30, 30), 6);
  DrawLine(-5, 479, 700, 479, 4, SetPixels);  // clipped at the edges
  EXPECT_EQ(At(0, 479), 4);
  EXPECT_EQ(At(639, 479), 4);
  // The colour passed is 0, yet 5 becomes 5 ^ 15 = 10: flipping inverts all four colour bits and
  // does not mix in the argument.
  DrawLine(10, 10, 20, 13, 0, FlipPixels);
  EXPECT_EQ(At(10, 10), 5 ^ 15);
  EXPECT_EQ(At(20, 13), 5 ^ 15);
}

TEST_F(DisplayTest, ShadowCornersFollowTheDrawingOrder) {
  ClearScreen(8);
  Shadow(23, 95, 48, 111, 9, 1, SetPixels);
  for (int y = 95; y <= 111; ++y) EXPECT_EQ(At(23, y), 9) << y;
  // The top edge is checked up to x = 47 because the corner (48, 95) belongs to the right edge.
  // Likewise the bottom edge starts at x = 24, since (23, 111) belongs to the left one.
  for (int x = 23; x <= 47; ++x) EXPECT_EQ(At(x, 95), 9) << x;
  for (int y = 95; y <= 111; ++y) EXPECT_EQ(At(48, y), 1) << y;
  for (int x = 24; x <= 48; ++x) EXPECT_EQ(At(x, 111), 1) << x;
  EXPECT_EQ(At(30, 100), 8);                 // only the outline
  Shadow(23, 95, 48, 111, 1, 9, SetPixels);  // pressed: every edge swaps, corners included
  EXPECT_EQ(At(23, 111), 1);
  EXPECT_EQ(At(48, 95), 9);
  EXPECT_EQ(At(23, 95), 1);
  EXPECT_EQ(At(48, 111), 9);
}

TEST_F(DisplayTest, DiscsAreFilledAndStayInsideTheirOutline) {
  ClearScreen(8);
  SCircle(10, 102, 2, 10, SetPixels);
  int lit = 0;
  for (int y = 95; y <= 110; ++y) {
    for (int x = 0; x <= 20; ++x) {
      if (At(x, y) == 10) {
        ++lit;
        // The squared distance 8 admits the corners of the 5 x 5 square around the centre (2 * 2 +
        // 2 * 2), while a pixel three away along an axis gives 9 and fails.
        EXPECT_LE((x - 10) * (x - 10) + (y - 102) * (y - 102), 8) << x << "," << y;
      }
    }
  }
  // 13 is the number of pixels with dx * dx + dy * dy <= 4, a full disc of radius 2.
  EXPECT_GE(lit, 13);
  for (int d = -2; d <= 2; ++d) {
    EXPECT_EQ(At(10 + d, 102), 10);
    EXPECT_EQ(At(10, 102 + d), 10);
  }
  // The second disc starts on a centre that already has the fill colour, and must leave the
  // picture as it was.
  const krs::Pixels before = krs::Framebuffer();
  SCircle(10, 102, 2, 10, SetPixels);
  EXPECT_EQ(krs::Framebuffer(), before);
  for (int r : {0, 1, 3, 7, 30}) {  // every radius closed against a 4-way fill
    ClearScreen(8);
    SCircle(100, 100, static_cast<std::uint16_t>(r), 12, SetPixels);
    // The pixel just right of the outline and the far corner keep the background: a gap in the
    // outline would let the fill spill out to them.
    EXPECT_EQ(At(100 + r + 1, 100), 8) << r;
    EXPECT_EQ(At(0, 0), 8) << r;
  }
}

TEST_F(DisplayTest, FloodFillStopsAtTheFillColourAndTheEdges) {
  ClearScreen(3);
  Shadow(100, 100, 200, 150, 7, 7, SetPixels);
  DrawLine(150, 120, 160, 120, 2, SetPixels);  // another colour inside is filled over
  // The colour given is both the paint and the border. The line in colour 2 is therefore no
  // barrier, and (155, 120), which lies on it, turns 7.
  FloodFill(120, 120, 7);
  EXPECT_EQ(At(155, 120), 7);
  EXPECT_EQ(At(101, 149), 7);
  EXPECT_EQ(At(99, 120), 3);
  EXPECT_EQ(At(201, 120), 3);
  ClearScreen(3);
  Shadow(100, 100, 200, 150, 5, 5, SetPixels);
  FloodFill(0, 0, 5);  // the outside, up to the box and the screen's edges
  EXPECT_EQ(At(639, 479), 5);
  EXPECT_EQ(At(0, 479), 5);
  EXPECT_EQ(At(150, 130), 3);
  FloodFill(-1, 0, 9);  // a seed off the screen does nothing
  EXPECT_EQ(At(0, 0), 5);
}

TEST_F(DisplayTest, GlyphsReplaceTheirWholeCell) {
  ClearScreen(8);
  // Column 2, row 1, both from zero: with cells of 8 x 16 pixels the glyph's top left corner is at
  // (16, 16).
  MoveTextCursor(2, 1);
  PutChar('A');
  const krs::GlyphRows& a = krs::Glyph('A');
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 8; ++x) {
      // The top bit of a glyph row is its leftmost pixel: x = 3 tests 0x10. Unlit pixels must
      // become 0, not keep the background 8.
      const bool lit = a[static_cast<std::size_t>(y)] & (0x80 >> x);
      EXPECT_EQ(At(16 + x, 16 + y), lit ? 15 : 0);
    }
  }
  EXPECT_EQ(krs::CellText(2, 1, 1), "A");
  PutText(std::string("BC\0D", 4));  // up to the NUL
  EXPECT_EQ(krs::CellText(2, 1, 4), "ABC ");
}

TEST_F(DisplayTest, GraphicsModeResetsThePalette) {
  ScrInit(8);
  EXPECT_EQ(krs::CurrentPalette()[0], (krs::Rgb{10, 0, 35}));
  EXPECT_EQ(krs::CurrentPalette()[1], (krs::Rgb{0, 0, 0}));
  EXPECT_EQ(At(320, 240), 8);
  SetGraphicsMode(0x12);
  EXPECT_EQ(krs::CurrentPalette(), krs::kDefaultPalette);
}

TEST_F(DisplayTest, PointerHidingNests) {
  ResetPointer();
  EXPECT_FALSE(krs::PointerShown());
  ShowPointer();
  EXPECT_TRUE(krs::PointerShown());
  ShowPointer();  // on a showing pointer: nothing
  // With 0 as the showing level, the two hides lead to -2, the next show to -1, still hidden, and
  // the last one back to 0. Had the extra show above counted, the pointer would reappear one call
  // too early.
  HidePointer();
  HidePointer();
  ShowPointer();
  EXPECT_FALSE(krs::PointerShown());
  ShowPointer();
  EXPECT_TRUE(krs::PointerShown());
}

TEST_F(DisplayTest, PressesAreCountedPerQueryAtTheLastPosition) {
  auto& script = krtest::InstallScript();
  script.Press(10, 20).Then([] {}).Press(30, 40).Press(50, 60, RightButton);
  ButtonSet status = 0;
  std::uint16_t count = 0;
  std::int16_t x = 0, y = 0;
  QueryPresses(LeftButton, status, count, x, y);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(x, 10);
  QueryPresses(LeftButton, status, count, x, y);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(y, 40);
  QueryPresses(LeftButton, status, count, x, y);  // the right button's press is not counted here
  EXPECT_EQ(count, 0);
  QueryPresses(RightButton, status, count, x, y);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(x, 50);
}

// Hands out a fixed list of events, one per wait.
class EventList : public krs::Backend {
 public:
  explicit EventList(std::vector<krs::InputEvent> events) : events_(std::move(events)) {}
  void Present(const krs::Pixels&, const krs::Palette&, krs::Rows,
               const krs::PointerView&) override {}
  krs::InputEvent NextEvent(int timeout_ms, std::span<const int>) override {
    // A poll with no timeout gets an empty event and uses nothing up, so the list advances only on
    // real waits. Once the list has run out, waits get empty events too.
    if (timeout_ms == 0 || next_ == events_.size()) return {};
    return events_[next_++];
  }
  void MovePointer(int, int) override {}
  void SetPointerShown(bool) override {}

 private:
  std::vector<krs::InputEvent> events_;
  std::size_t next_ = 0;
};

TEST_F(DisplayTest, StatusHoldsTheButtonsDownNow) {
  krs::InputEvent press;
  press.kind = krs::InputEvent::Kind::Press;
  press.button = RightButton;
  krs::InputEvent release = press;
  release.kind = krs::InputEvent::Kind::Release;
  krs::UseBackend(std::make_unique<EventList>(std::vector{press, release}));
  ButtonSet status = 0;
  std::uint16_t count = 0;
  std::int16_t x = 0, y = 0;
  QueryPresses(RightButton, status, count, x, y);
  EXPECT_EQ(count, 1);
  // The right button is bit 1 of the set. The first query sees the press but not yet the release;
  // the second takes the release, which clears the bit and adds no press.
  EXPECT_EQ(status, 1u << 1);
  QueryPresses(RightButton, status, count, x, y);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(status, 0);
}

TEST_F(DisplayTest, ExtendedKeysArriveAsTwoCodes) {
  auto& script = krtest::InstallScript();
  script.Extended(krs::scan::Up).Key('a');
  // Starts at a value other than 0, so that the 0 checked below must come from GetKey.
  char ch = 1;
  GetKey(ch);
  EXPECT_EQ(ch, 0);
  EXPECT_TRUE(KeyWaiting());
  GetKey(ch);
  EXPECT_EQ(ch, krs::scan::Up);
  GetKey(ch);
  EXPECT_EQ(ch, 'a');
  EXPECT_THROW(GetKey(ch), BreakRequest);  // the script has ended
}

TEST_F(DisplayTest, ResetServicesLeavesNoInputOrScreenBehind) {
  auto& script = krtest::InstallScript();
  script.Press(10, 20).Key('a');
  krs::PumpEvents(1);  // the press and its release
  krs::PumpEvents(1);  // the key
  ResetPointer();
  ShowPointer();
  ASSERT_TRUE(krs::KeyQueued());
  ASSERT_TRUE(krs::PointerShown());
  script.Press(30, 40);
  krs::PumpEvents(1);
  // Two presses were pumped but one is pending: the first came before ResetPointer. This one gives
  // ResetServices a count to clear.
  ASSERT_EQ(krs::PendingPresses(LeftButton), 1);
  krs::ResetServices();
  EXPECT_FALSE(krs::KeyQueued());
  EXPECT_EQ(krs::PendingPresses(LeftButton), 0);
  EXPECT_EQ(krs::PointerLevel(), -1);
  EXPECT_FALSE(krs::InGraphicsMode());
  EXPECT_EQ(krs::CurrentPalette(), krs::kDefaultPalette);
}

// The painter draws into the buffer it is given and nowhere else.
TEST_F(DisplayTest, PainterDrawsIntoItsOwnBuffer) {
  ClearScreen(8);
  krs::Pixels local{};
  krs::Painter painter(local);
  painter.Glyph(8, 16, krs::Glyph('A'), 14, 1);
  const krs::GlyphRows& a = krs::Glyph('A');
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool lit = a[static_cast<std::size_t>(y)] & (0x80 >> x);
      // Pixels lie row by row, so the cell's first one is at 16 * 640 + 8 = 10248.
      EXPECT_EQ(local[static_cast<std::size_t>((16 + y) * krs::kWidth + 8 + x)], lit ? 14 : 1);
    }
  }
  EXPECT_EQ(local[static_cast<std::size_t>(15 * krs::kWidth + 8)], 0);  // the cell only
  painter.Line(0, 0, 3, 0, 5, SetPixels);
  EXPECT_EQ(local[3], 5);
  EXPECT_EQ(At(3, 0), 8);  // the framebuffer is untouched
}

// Records the rows each present says may have changed.
class RowsSeen : public krs::Backend {
 public:
  // The list stays the caller's, so the test can read it after UseBackend has taken the backend
  // over.
  explicit RowsSeen(std::vector<krs::Rows>& seen) : seen_(seen) {}
  void Present(const krs::Pixels&, const krs::Palette&, krs::Rows changed,
               const krs::PointerView&) override {
    seen_.push_back(changed);
  }
  krs::InputEvent NextEvent(int, std::span<const int>) override { return {}; }
  void MovePointer(int, int) override {}
  void SetPointerShown(bool) override {}

 private:
  std::vector<krs::Rows>& seen_;
};

// A guest whose every frame changes the same rows.
class Stripe : public krs::GuestPicture {
 public:
  bool Changed() const override { return fresh; }
  krs::Rows Compose(krs::Pixels&, krs::Palette&, bool whole) override {
    fresh = false;
    // An empty Rows stands for the whole screen. Clearing fresh above makes the next
    // PresentIfChanged find nothing new until the test sets it again.
    return whole ? krs::Rows{} : krs::Rows{100, 116};
  }
  bool fresh = true;
};

// A guest's frame tells the window only of the rows the guest composed; whatever the display
// showed before it (the text screen, graphics), the first frame after it tells of every row.
TEST_F(DisplayTest, AGuestsFrameTellsOfTheRowsItComposed) {
  std::vector<krs::Rows> seen;
  krs::UseBackend(std::make_unique<RowsSeen>(seen));
  RestoreTextMode();
  Stripe stripe;
  krs::ShowGuest(&stripe);
  ASSERT_TRUE(krs::PresentIfChanged());
  stripe.fresh = true;
  ASSERT_TRUE(krs::PresentIfChanged());
  EXPECT_FALSE(krs::PresentIfChanged());
  krs::ShowGuest(nullptr);
  ASSERT_TRUE(krs::PresentIfChanged());  // the text screen
  krs::ShowGuest(&stripe);
  stripe.fresh = true;
  ASSERT_TRUE(krs::PresentIfChanged());
  // The stripe is a local whose address the display was given, so it is detached before the test
  // returns.
  krs::ShowGuest(nullptr);
  // Five calls give four entries, as the one without a fresh frame presents nothing. The last is a
  // whole screen although the guest is the same, because the text screen was shown in between.
  const std::vector<krs::Rows> expected{{}, {100, 116}, {}, {}};
  EXPECT_EQ(seen, expected);
}

TEST(DisplayDeathTest, DrawingInTextModeEndsTheProgram) {
  // The statement runs in a child process, so neither its exit nor its switch to text mode reaches
  // the other tests. The message is matched against the child's standard error.
  EXPECT_EXIT(
      {
        RestoreTextMode();
        DrawLine(0, 0, 1, 1, 1, SetPixels);
      },
      ::testing::ExitedWithCode(1), "Graphics procedure called in text mode");
}

}  // namespace
