// The real presenter: one SDL2 window titled "Korundelith Shell" that shows the framebuffer
// at the largest integer scale that fits the usable screen area, letterboxed when resized,
// never smaller than 640 x 480, and full screen at the screen's height; the host pointer as
// the arrow; keys in the PC's codes. No GL context is made.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "services/backend.h"

namespace krs {

// A square picture for the window manager: size x size pixels, 3 bytes (R, G, B) each.
struct Icon {
  int size = 0;
  std::vector<std::uint8_t> rgb;
};

// The window, with the icon when one is given, or null with the host's reason in `error`. When
// its display goes away (X11), `on_display_lost` runs, then the program ends with status 1.
std::unique_ptr<Backend> OpenSdlWindow(std::string& error, const Icon& icon = {},
                                       void (*on_display_lost)() = nullptr);

// A key press (SDL key symbol and modifiers) in the PC's codes; false for keys that arrive as
// text input or mean nothing here.
bool TranslateKey(int sym, int mod, InputEvent& event);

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

}  // namespace krs
