// Running a game's programs: composing a program's command line for a game, and the program
// menu loop that runs the chosen program in text mode and returns to the menu.
#pragma once

#include <array>
#include <cstdint>

#include "MOD/Types.h"
#include "services/display.h"

// Room for the longest line a template can give: the 8-character name quoted with every
// character escaped, a blank, and ten %D each giving, in quotes, the drive letter and the
// 40-character directory escaped and the colon.
inline constexpr std::size_t kCommandSize = (2 + 2 * 8) + 1 + 10 * (2 + 2 + 1 + 2 * 40);
using CommandType = std::array<char, kCommandSize>;

// The program's name, a blank, and its template with %D (drive, colon and game directory) and
// %P (the player's number) put in; `Len` is the position of the last character.
void CreateCommand(const ModuleType& Module, const GameType& Game, CommandType& Command,
                   std::uint16_t& Len);

void RunModule(ModuleList Module, GameType Game, std::uint16_t scolor, std::uint16_t shadow,
               std::uint16_t bg, std::uint16_t go, std::uint16_t stop, DrawMode dm);
