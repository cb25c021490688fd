// The Setup side: the program and game list setup screens, and the editors that change one
// entry in place, field by field. A list reaches its file only on the closing "Y".
#pragma once

#include <cstdint>

#include "MOD/Types.h"
#include "services/display.h"

bool ModuleSetup(ModuleList& Module, std::uint16_t scolor, std::uint16_t shadow, std::uint16_t bg,
                 std::uint16_t go, std::uint16_t stop, DrawMode dm);
void ModuleInfo(ModuleType& Module, std::uint16_t bg);
bool GameSetup(GameList& Game, std::uint16_t scolor, std::uint16_t shadow, std::uint16_t bg,
               DrawMode dm);
void GameInfo(GameType& Game, std::uint16_t Num, std::uint16_t bg);
