// The baseline for start-up and memory: a minimal SDL2 program that opens the same window and
// presents one frame the same way (window surface, no GL), then waits to be ended.
#include <SDL.h>

int main() {
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  SDL_Window* window = SDL_CreateWindow("Korundelith Shell", SDL_WINDOWPOS_CENTERED,
                                        SDL_WINDOWPOS_CENTERED, 1280, 960, SDL_WINDOW_RESIZABLE);
  // SDL 2.26 has no window surface on Wayland without GL: there the window waits unshown,
  // still the baseline of a wait's wake-ups.
  if (SDL_Surface* surface = SDL_GetWindowSurface(window)) {
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 85, 85, 85));
    SDL_UpdateWindowSurface(window);
  }
  SDL_Event e;
  while (SDL_WaitEvent(&e) && e.type != SDL_QUIT) {
  }
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
