// Running the real shell on the headless backend in a start directory of its own.
#pragma once

#include <gtest/gtest.h>

#include "MOD/KRShell.h"
#include "services/display.h"
#include "services/headless/headless_backend.h"
#include "services/textscreen.h"
#include "tests/support.h"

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

// Which screen is showing, by its title.
inline std::string Screen() {
  if (!krs::InGraphicsMode()) return "text";
  if (Cells(30, 1, 19) == " Korundelith Shell ") return "main";
  if (Cells(33, 1, 12) == " Setup Menu ") return "setup";
  if (Cells(32, 1, 14) == " Program Menu ") return "programs";
  return "other";
}

struct Shell {
  StartDirectory start;
  krs::HeadlessBackend& script = krs::InstallHeadless();
  int status = -1;

  // Runs the shell until Exit or the end of the script.
  void Run() {
    status = KRShell();
    EXPECT_EQ(script.failure(), "");
  }
};

}  // namespace krtest
