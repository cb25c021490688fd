// Running the real shell on a script in a start directory of its own.
#pragma once

#include <gtest/gtest.h>

#include "MOD/KRShell.h"
#include "services/display.h"
#include "services/keys.h"
#include "tests/support/screen.h"
#include "tests/support/script.h"
#include "tests/support/support.h"

namespace krtest {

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
  krtest::Script& script = krtest::InstallScript();
  int status = -1;

  // Runs the shell until Exit or the end of the script.
  void Run() {
    status = KRShell();
    EXPECT_EQ(script.failure(), "");
  }
};

}  // namespace krtest
