// The real presenter: one SDL2 window titled "Korundelith Shell" that shows the framebuffer
// at the largest integer scale that fits the usable screen area, letterboxed when resized,
// never smaller than 640 x 480, and full screen at the screen's height; the host pointer as
// the arrow; keys in the PC's codes. No GL context is made. It owns the window, SDL's event
// queue and the waits on the host; the picture's conversion (presenter.h), the end signals
// (signals.h) and the icon (window_icon.h) are done beside it.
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

}  // namespace krs
