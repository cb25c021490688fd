/*
 * Draws straight into the caller's buffer of one byte per pixel, keeping no state between calls.
 * Lines and circles reduce to single points through Plot, which alone clips and applies the draw
 * mode. Fill and Glyph write the bytes themselves, and Glyph stores its colours unmasked.
 */
#include "services/painter.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

namespace krs {

void Painter::Clear(std::uint16_t colour) {
  pixels_.fill(static_cast<std::uint8_t>(colour & 0x0F));
}

void Painter::Plot(int x, int y, std::uint16_t colour, DrawMode dm) {
  if (x < 0 || x >= kWidth || y < 0 || y >= kHeight) return;
  std::uint8_t& p = At(x, y);
  // The flip ignores `colour`: index 3 becomes 12, and a second flip restores 3.
  p = dm == FlipPixels ? static_cast<std::uint8_t>(p ^ 0x0F)
                       : static_cast<std::uint8_t>(colour & 0x0F);
}

void Painter::Line(int x1, int y1, int x2, int y2, std::uint16_t colour, DrawMode dm) {
  // Bresenham: every pixel once, both end points included.
  int x = x1, y = y1;
  const int dx = std::abs(x2 - x1), dy = -std::abs(y2 - y1);
  const int sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
  // dy is negative, so err weighs both axes at once: (0,0) to (3,1) starts at 2 and plots (0,0),
  // (1,0), (2,1), (3,1).
  int err = dx + dy;
  for (;;) {
    Plot(x, y, colour, dm);
    if (x == x2 && y == y2) break;
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

void Painter::Circle(int x, int y, int r, std::uint16_t colour, DrawMode dm) {
  // Midpoint circle. Points are gathered first so that FlipPixels flips each pixel once.
  std::vector<std::pair<int, int>> points;
  int px = std::abs(r), py = 0, err = 1 - px;
  while (px >= py) {
    for (auto [a, b] : {std::pair{px, py}, {py, px}}) {
      for (int sa : {-1, 1}) {
        for (int sb : {-1, 1}) points.emplace_back(x + sa * a, y + sb * b);
      }
    }
    ++py;
    if (err < 0) {
      err += 2 * py + 1;
    } else {
      --px;
      err += 2 * (py - px) + 1;
    }
  }
  // Mirrored points coincide where py is 0 or equals px; unique drops only neighbours, hence the
  // sort.
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  for (auto [a, b] : points) Plot(a, b, colour, dm);
}

void Painter::Fill(int x, int y, std::uint16_t colour) {
  if (x < 0 || x >= kWidth || y < 0 || y >= kHeight) return;
  const auto c = static_cast<std::uint8_t>(colour & 0x0F);
  // The region is bounded by pixels of the fill colour, not by the seed's colour.
  std::vector<std::pair<int, int>> stack{{x, y}};
  while (!stack.empty()) {
    auto [sx, sy] = stack.back();
    stack.pop_back();
    // A run filled since this seed was pushed may already cover it.
    if (At(sx, sy) == c) continue;
    int left = sx, right = sx;
    while (left > 0 && At(left - 1, sy) != c) --left;
    while (right < kWidth - 1 && At(right + 1, sy) != c) ++right;
    for (int i = left; i <= right; ++i) At(i, sy) = c;
    for (int ny : {sy - 1, sy + 1}) {
      if (ny < 0 || ny >= kHeight) continue;
      for (int i = left; i <= right; ++i) {
        // One seed per open run: with span 3..8 and a boundary pixel at 5, columns 3 and 6 are
        // pushed.
        if (At(i, ny) != c && (i == left || At(i - 1, ny) == c)) stack.emplace_back(i, ny);
      }
    }
  }
}

void Painter::Glyph(int x, int y, const GlyphRows& rows, std::uint8_t ink, std::uint8_t paper) {
  for (int dy = 0; dy < kCellHeight; ++dy) {
    // Nothing is clipped here: x must lie in 0..632 and y in 0..464.
    std::uint8_t* line = &At(x, y + dy);
    const std::uint8_t bits = rows[static_cast<std::size_t>(dy)];
    for (int dx = 0; dx < kCellWidth; ++dx) line[dx] = (bits & (0x80 >> dx)) ? ink : paper;
  }
}

}  // namespace krs
