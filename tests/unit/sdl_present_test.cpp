// What the presenter sends a window when part of the frame changes: every window pixel that
// changed lies in a rectangle sent, the rectangles reach no further than the change (a blinking
// cursor's cell, not its rows across the window), and the window shows what a whole paint of
// the new frame shows.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "services/sdl/presenter.h"

namespace {

struct SurfaceDeleter {
  void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using Surface = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

Surface NewSurface(int w, int h) {
  return Surface(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888));
}

std::vector<Uint32> PixelsOf(const SDL_Surface& s) {
  std::vector<Uint32> out(static_cast<std::size_t>(s.w * s.h));
  for (int y = 0; y < s.h; ++y)
    std::memcpy(&out[static_cast<std::size_t>(y * s.w)],
                static_cast<const Uint8*>(s.pixels) + y * s.pitch,
                static_cast<std::size_t>(s.w) * 4);
  return out;
}

// A frame whose every pixel differs from its neighbours, so that any blend shows.
krs::Pixels Pattern() {
  krs::Pixels p{};
  for (int y = 0; y < krs::kHeight; ++y)
    for (int x = 0; x < krs::kWidth; ++x)
      p[static_cast<std::size_t>(y * krs::kWidth + x)] =
          static_cast<std::uint8_t>((x * 7 + y * 3) % 16);
  return p;
}

struct Change {
  const char* what;
  int left, top, right, bottom;  // source pixels, [left, right) x [top, bottom)
};

TEST(SdlPresent, SendsWhatChangedAndNoMore) {
  // A cursor's two rows in a cell, a cell at the right edge, a text row, two cells on one row.
  const Change changes[] = {{"cursor", 80, 462, 88, 464},
                            {"right edge", 632, 0, 640, 16},
                            {"text row", 0, 240, 640, 256},
                            {"two cells", 8, 100, 16, 116}};
  const std::pair<int, int> images[] = {{640, 480}, {1280, 960}, {1024, 768}, {1066, 799}};
  for (const auto& [w, h] : images) {
    for (const Change& change : changes) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + ", " + change.what);
      const SDL_Rect image{0, 0, w, h};
      krs::Presenter presenter;
      Surface window = NewSurface(w, h);
      ASSERT_TRUE(window);
      krs::Pixels frame = Pattern();
      bool whole = false;
      ASSERT_TRUE(presenter.Take(frame, krs::kDefaultPalette, whole));
      EXPECT_TRUE(whole);
      presenter.Paint(window.get(), image, whole);
      EXPECT_FALSE(presenter.Take(frame, krs::kDefaultPalette, whole));  // nothing changed
      const std::vector<Uint32> before = PixelsOf(*window);

      for (int y = change.top; y < change.bottom; ++y)
        for (int x = change.left; x < change.right; ++x)
          frame[static_cast<std::size_t>(y * krs::kWidth + x)] ^= 0x08;
      if (std::string(change.what) == "two cells") {  // and one further right on the next row
        frame[static_cast<std::size_t>(101 * krs::kWidth + 600)] ^= 0x08;
      }
      ASSERT_TRUE(presenter.Take(frame, krs::kDefaultPalette, whole));
      EXPECT_FALSE(whole);
      presenter.Paint(window.get(), image, whole);
      const std::vector<Uint32> after = PixelsOf(*window);

      const auto& rects = presenter.Rects();
      ASSERT_FALSE(rects.empty());
      auto sent = [&](int x, int y) {
        for (const SDL_Rect& r : rects)
          if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) return true;
        return false;
      };
      int changed = 0;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          if (before[static_cast<std::size_t>(y * w + x)] ==
              after[static_cast<std::size_t>(y * w + x)])
            continue;
          ++changed;
          ASSERT_TRUE(sent(x, y)) << "pixel " << x << "," << y << " changed, not sent";
        }
      }
      EXPECT_GT(changed, 0);
      // At most the change's window pixels and one blended pixel at each edge.
      const int right = std::string(change.what) == "two cells" ? 601 : change.right;
      const int most_w = (right - change.left) * w / krs::kWidth + 2;
      const int most_h = (change.bottom - change.top) * h / krs::kHeight + 2;
      for (const SDL_Rect& r : rects) {
        EXPECT_LE(r.w, most_w);
        EXPECT_LE(r.h, most_h);
      }

      // The same frame painted whole into a fresh window.
      krs::Presenter fresh;
      Surface reference = NewSurface(w, h);
      ASSERT_TRUE(fresh.Take(frame, krs::kDefaultPalette, whole));
      fresh.Paint(reference.get(), image, whole);
      EXPECT_TRUE(after == PixelsOf(*reference));
    }
  }
}

// A present told which rows may have changed compares those alone: a row outside them is taken
// to be as shown until a later present tells of it. A new palette paints everything whatever
// the rows told.
TEST(SdlPresent, ComparesOnlyTheRowsToldOf) {
  struct Case {
    const char* what;
    krs::Rows told;
    bool new_palette;
    int first, end;  // the window rows sent at 1x; none when first == end
  };
  const Case cases[] = {{"the changed row told", {96, 112}, false, 100, 101},
                        {"neither told", {0, 96}, false, 0, 0},
                        {"every row", {}, false, 100, 301},
                        {"none told, a new palette", {0, 0}, true, 0, krs::kHeight}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SDL_Rect image{0, 0, krs::kWidth, krs::kHeight};
    krs::Presenter presenter;
    Surface window = NewSurface(krs::kWidth, krs::kHeight);
    ASSERT_TRUE(window);
    krs::Pixels frame = Pattern();
    bool whole = false;
    ASSERT_TRUE(presenter.Take(frame, krs::kDefaultPalette, whole));
    presenter.Paint(window.get(), image, whole);
    frame[static_cast<std::size_t>(100 * krs::kWidth + 10)] ^= 0x08;
    frame[static_cast<std::size_t>(300 * krs::kWidth + 20)] ^= 0x08;
    krs::Palette palette = krs::kDefaultPalette;
    if (c.new_palette) palette[1] = krs::Rgb{1, 2, 3};
    const bool taken = presenter.Take(frame, palette, whole, c.told);
    ASSERT_EQ(taken, c.end > c.first);
    EXPECT_EQ(whole, c.new_palette);
    if (!taken) {
      // Told of later, the row outside is painted then.
      ASSERT_TRUE(presenter.Take(frame, palette, whole, krs::Rows{296, 304}));
      presenter.Paint(window.get(), image, whole);
      ASSERT_EQ(presenter.Rects().size(), 1u);
      EXPECT_EQ(presenter.Rects()[0].y, 300);
      continue;
    }
    presenter.Paint(window.get(), image, whole);
    int first = krs::kHeight, end = 0;
    for (const SDL_Rect& r : presenter.Rects()) {
      first = std::min(first, r.y);
      end = std::max(end, r.y + r.h);
    }
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(end, c.end);
  }
}

}  // namespace
