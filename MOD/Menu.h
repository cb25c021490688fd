// The shell's screens: graphics set-up, the main screen, the Setup menu and the program menu.
// Each draws from a cleared screen and leaves the pointer to its caller.
#pragma once

#include <cstdint>

#include "MOD/Types.h"
#include "services/display.h"

void ScrInit(std::uint16_t bg);
void MainMenu(std::uint16_t scolor, std::uint16_t shadow, std::uint16_t bg, std::uint16_t stop,
              std::uint16_t go, DrawMode dm, const GameList& Game);
void SetupMenu(std::uint16_t scolor, std::uint16_t shadow, std::uint16_t bg, std::uint16_t go,
               DrawMode dm);
void ModuleMenu(ModuleList Module, std::uint16_t scolor, std::uint16_t shadow, std::uint16_t bg,
                std::uint16_t go, std::uint16_t stop, DrawMode dm);
