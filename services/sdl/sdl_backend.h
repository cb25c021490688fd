// The real presenter: one SDL2 window titled "Korundelith Shell" that shows the framebuffer
// at the largest integer scale that fits (at most 2x), letterboxed when resized; the host
// pointer as the arrow; keys in the PC's codes. No GL context is made.
#pragma once

#include <memory>
#include <string>

#include "services/backend.h"

namespace krs {

// The window, or null with the host's reason in `error`.
std::unique_ptr<Backend> OpenSdlWindow(std::string& error);

// A key press (SDL key symbol and modifiers) in the PC's codes; false for keys that arrive as
// text input or mean nothing here.
bool TranslateKey(int sym, int mod, InputEvent& event);

}  // namespace krs
