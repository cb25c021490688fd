// Drawing into a framebuffer the caller gives: pixels, lines, circles, fills and glyphs, with
// exact pixel semantics (end points included, 4-way fill, FlipPixels inverts the index).
// It touches nothing but that buffer: no screen, no backend, no mode.
#pragma once

#include <cstdint>

#include "services/font.h"
#include "services/screen.h"

namespace krs {

class Painter {
 public:
  explicit Painter(Pixels& pixels) : pixels_(pixels) {}

  void Clear(std::uint16_t colour);
  // Off-buffer points are clipped.
  void Plot(int x, int y, std::uint16_t colour, DrawMode dm);
  void Line(int x1, int y1, int x2, int y2, std::uint16_t colour, DrawMode dm);
  // An 8-connected closed outline, so a 4-way fill from the centre stays inside.
  void Circle(int x, int y, int r, std::uint16_t colour, DrawMode dm);
  // Fills the region around (x, y) bounded by pixels of the fill colour and the edges.
  void Fill(int x, int y, std::uint16_t colour);
  // One 8 x 16 cell with its top left at (x, y): set bits in `ink`, the others in `paper`.
  void Glyph(int x, int y, const GlyphRows& rows, std::uint8_t ink, std::uint8_t paper);

 private:
  std::uint8_t& At(int x, int y) { return pixels_[static_cast<std::size_t>(y * kWidth + x)]; }

  Pixels& pixels_;
};

}  // namespace krs
