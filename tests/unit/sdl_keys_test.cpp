// Host keys to the PC's key codes, as the SDL window delivers them.
#include <SDL.h>
#include <gtest/gtest.h>

#include "services/keys.h"
#include "services/sdl/sdl_backend.h"

namespace {

// Each row goes through krs::TranslateKey, which returns whether the press makes an event and
// fills in ev; the presses that make no event or another kind of event follow the table.
TEST(SdlKeys, MapToThePcCodes) {
  struct Case {
    int sym, mod;
    // A row names either a code or a scan and expects 0 in the other, so a key reported both ways
    // fails.
    std::uint8_t code, scan;
  };
  namespace key = krs::key;
  namespace scan = krs::scan;
  // Ctrl with a letter gives the letter's place in the alphabet, so Z is 26; the two rows also
  // cover the left and the right Ctrl.
  const Case cases[] = {
      {SDLK_RETURN, 0, key::Enter, 0},
      {SDLK_KP_ENTER, 0, key::Enter, 0},
      {SDLK_BACKSPACE, 0, key::Backspace, 0},
      {SDLK_ESCAPE, 0, key::Escape, 0},
      {SDLK_TAB, 0, key::Tab, 0},
      {SDLK_UP, 0, 0, scan::Up},
      {SDLK_DOWN, 0, 0, scan::Down},
      {SDLK_LEFT, 0, 0, scan::Left},
      {SDLK_RIGHT, 0, 0, scan::Right},
      {SDLK_HOME, 0, 0, scan::Home},
      {SDLK_END, 0, 0, scan::End},
      {SDLK_PAGEUP, 0, 0, scan::PageUp},
      {SDLK_PAGEDOWN, 0, 0, scan::PageDown},
      {SDLK_INSERT, 0, 0, scan::Insert},
      {SDLK_DELETE, 0, 0, scan::Delete},
      {SDLK_F1, 0, 0, scan::F1},
      {SDLK_F10, 0, 0, scan::F10},
      {SDLK_F11, 0, 0, scan::F11},
      {SDLK_F12, 0, 0, scan::F12},
      {SDLK_c, KMOD_LCTRL, key::CtrlC, 0},
      {SDLK_z, KMOD_RCTRL, 26, 0},
  };
  for (const auto& c : cases) {
    // A fresh event for each row, so nothing left from the row before can satisfy the checks.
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
