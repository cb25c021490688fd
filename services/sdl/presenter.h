// The picture's way into a window's pixels: the framebuffer's rows that changed, converted
// through the palette and scaled, sharp at any size, into a 32-bit surface given to it (or
// converted and blitted into one of another format). It owns the copy of what the window shows
// and its scaling tables; it touches only the surface it is handed, never the window or events.
#pragma once

#include <SDL.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "services/screen.h"

namespace krs {

// Where an image pixel takes its colour from along one axis: source pixel `a`, blended toward
// source pixel `b` by weight/256.
struct Tap {
  int a = 0, b = 0;
  std::uint32_t weight = 0;
};
// How `image` pixels show `source` pixels along one axis, sharp at any scale: the source is
// enlarged in whole pixels to the next integer scale, then smoothly (linearly) to the image's
// size. At an integer scale every pixel is one source pixel's; otherwise one pixel at some
// source pixel edges blends two, its larger share that of SourcePixel.
std::vector<Tap> ScaleTaps(int source, int image);
// The source pixel that the image pixel at `position` selects: the one its centre lies in.
int SourcePixel(int position, int source, int image);

class Presenter {
 public:
  // What Paint left for the window to send.
  enum class Painted : std::uint8_t {
    Nothing,    // the conversion for another format failed: nothing to send
    Rows,       // Rects(), or the whole surface when painted whole
    Converted,  // the whole surface, in another format than 32 bits
  };

  // Takes a frame: the rows that differ from what the window shows become the ones to paint,
  // and the columns that differ in them the ones to send. False when none do; `whole` says
  // that everything must go (a new palette, nothing shown). Only the `changed` rows are
  // compared, the others taken to be as they were, unless everything must go.
  bool Take(const Pixels& pixels, const Palette& palette, bool& whole, Rows changed = {});
  // Every row to paint again, as after an exposure or a resize.
  void TakeAll() { bands_.assign(1, Band{0, kHeight, 0, kWidth}); }

  // Converts the rows taken into `surface`, the image at `image`; `whole` also clears the bars
  // around the image.
  Painted Paint(SDL_Surface* surface, const SDL_Rect& image, bool whole);
  // The window's rectangles painted, for the window to send: the rows painted, as wide as the
  // columns in them that changed.
  const std::vector<SDL_Rect>& Rects() const { return rects_; }

 private:
  const Uint32* ScaledRow(int sy, int keep, const std::array<Uint32, kColours>& colours, int width);
  void ConvertRow(const std::uint8_t* src, const std::array<Uint32, kColours>& colours, int width,
                  Uint32* row);
  template <int Scale>
  void Expand(Uint32* row) const;
  Painted PaintConverted(SDL_Surface* surface, const SDL_Rect& r) const;

  alignas(64) std::array<Uint32, kWidth> line_{};  // one converted source row
  Pixels frame_{};                                 // what the window shows
  Palette palette_{};
  // Changed source rows, [top, bottom), and the columns that changed in any of them.
  struct Band {
    int top = 0, bottom = 0, left = 0, right = 0;
  };
  std::vector<Band> bands_;
  std::vector<SDL_Rect> rects_;
  std::vector<Tap> columns_;                   // the source of each image column
  std::vector<Tap> lines_;                     // the source of each image row
  std::array<std::vector<Uint32>, 2> scaled_;  // converted rows at the image's width
  std::vector<Uint32> mixed_;                  // two of them blended
  std::array<int, 2> cached_{-1, -1};          // the source rows scaled_ holds
  bool stale_ = true;  // the window shows nothing of frame_ yet, or another palette
};

}  // namespace krs
