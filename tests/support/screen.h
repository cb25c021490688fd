// Reading the screens back in tests: framebuffer pixels, the characters written into the
// graphics cells, and the text screen's rows.
#pragma once

#include <cstdint>
#include <string>

#include "services/display.h"
#include "services/textscreen.h"

namespace krtest {

inline std::uint8_t At(int x, int y) {
  return krs::Framebuffer()[static_cast<std::size_t>(y * krs::kWidth + x)];
}

inline std::string Cells(int column, int row, int length) {
  return krs::CellText(column, row, length);
}

inline bool TextScreenShows(const std::string& text) {
  for (int row = 0; row < krs::kTextRows; ++row) {
    if (krs::TextRow(row).find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace krtest
