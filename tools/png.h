// Writes a framebuffer as a PNG, for the README's screenshot, the desktop icon and failing
// screen tests. Only the tools and the tests link libpng; the shell does not.
#pragma once

#include <string>

#include "services/backend.h"

namespace krs {

// A part of the framebuffer.
struct Area {
  int x = 0, y = 0, width = kWidth, height = kHeight;
};

// Writes (an area of) the framebuffer through the palette as an RGB PNG, the pointer drawn
// when shown.
bool SavePng(const std::string& path, const Pixels& pixels, const Palette& palette,
             const PointerView& pointer = {}, const Area& area = {});

}  // namespace krs
