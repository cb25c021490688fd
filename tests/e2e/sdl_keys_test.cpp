// Host keys to the PC's key codes, as the SDL window delivers them.
#include <SDL.h>
#include <gtest/gtest.h>

#include "services/sdl/sdl_backend.h"

namespace {

// Keys with a character fill code and leave scan at 0, while arrows, function keys and the like do
// the reverse. Ctrl with a letter gives the letter's place in the alphabet, so c gives 3 and z
// gives 26, and the table tries both the left and the right Ctrl.
TEST(SdlKeys, MapToThePcCodes) {
  struct Case {
    int sym, mod;
    std::uint8_t code, scan;
  };
  const Case cases[] = {
      {SDLK_RETURN, 0, 13, 0},   {SDLK_KP_ENTER, 0, 13, 0},  {SDLK_BACKSPACE, 0, 8, 0},
      {SDLK_ESCAPE, 0, 27, 0},   {SDLK_TAB, 0, 9, 0},        {SDLK_UP, 0, 0, 72},
      {SDLK_DOWN, 0, 0, 80},     {SDLK_LEFT, 0, 0, 75},      {SDLK_RIGHT, 0, 0, 77},
      {SDLK_HOME, 0, 0, 71},     {SDLK_END, 0, 0, 79},       {SDLK_PAGEUP, 0, 0, 73},
      {SDLK_PAGEDOWN, 0, 0, 81}, {SDLK_INSERT, 0, 0, 82},    {SDLK_DELETE, 0, 0, 83},
      {SDLK_F1, 0, 0, 59},       {SDLK_F10, 0, 0, 68},       {SDLK_F11, 0, 0, 133},
      {SDLK_F12, 0, 0, 134},     {SDLK_c, KMOD_LCTRL, 3, 0}, {SDLK_z, KMOD_RCTRL, 26, 0},
  };
  for (const auto& c : cases) {
    // A new event for each row, so that no field left by an earlier key can satisfy the checks.
    krs::InputEvent ev;
    ASSERT_TRUE(krs::TranslateKey(c.sym, c.mod, ev)) << c.sym;
    EXPECT_EQ(ev.kind, krs::InputEvent::Kind::Key) << c.sym;
    EXPECT_EQ(ev.key.code, c.code) << c.sym;
    EXPECT_EQ(ev.key.scan, c.scan) << c.sym;
  }
  krs::InputEvent ev;
  EXPECT_FALSE(krs::TranslateKey(SDLK_a, 0, ev));  // letters come as text input
  ASSERT_TRUE(krs::TranslateKey(SDLK_PAUSE, KMOD_LCTRL, ev));
  EXPECT_EQ(ev.kind, krs::InputEvent::Kind::Break);  // Ctrl+Break
}

}  // namespace
