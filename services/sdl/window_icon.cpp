/*
 * Copies an icon's tightly packed RGB rows into a temporary SDL surface and sets that as the
 * window's icon.
 */
#include "services/sdl/window_icon.h"

#include <cstddef>
#include <cstring>

namespace krs {

void SetWindowIcon(SDL_Window* window, const Icon& icon) {
  if (icon.size <= 0) return;
  SDL_Surface* surface =
      SDL_CreateRGBSurfaceWithFormat(0, icon.size, icon.size, 24, SDL_PIXELFORMAT_RGB24);
  if (surface == nullptr) return;
  // Row by row, since SDL pads rows to 4 bytes: at size 3, row 1 starts at byte 9 of `rgb` but
  // byte 12 of the surface.
  for (int y = 0; y < icon.size; ++y) {
    std::memcpy(static_cast<Uint8*>(surface->pixels) + y * surface->pitch,
                &icon.rgb[static_cast<std::size_t>(y * icon.size * 3)],
                static_cast<std::size_t>(icon.size) * 3);
  }
  SDL_SetWindowIcon(window, surface);
  // SDL has made its own copy by now.
  SDL_FreeSurface(surface);
}

}  // namespace krs
