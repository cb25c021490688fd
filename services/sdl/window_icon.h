// The picture the window manager shows for the shell's window (its task bar entry, its title
// bar), made from the desktop entry's image. It touches only the window's icon.
#pragma once

#include <SDL.h>

#include "services/sdl/sdl_backend.h"

namespace krs {

// Gives the window the icon; nothing for an empty one or when SDL has no memory for it.
void SetWindowIcon(SDL_Window* window, const Icon& icon);

}  // namespace krs
