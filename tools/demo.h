// The demo start directory's lists, which `make run` shows on its first start: krdemo saves
// them, krshot draws the README's picture from them, so the picture is what a user gets.
#pragma once

#include <cstdint>

#include "MOD/Types.h"

// The demo's start directory is mapped as D:.
constexpr std::uint16_t kDemoDrive = 3;

inline GameList DemoGames() {
  GameList games{};
  games.fill(BlankGame());
  games[0] = GameType{Field<20>("Sector 9 West"), true, Field<2>("3"), DirField("\\GAMES\\SECTOR9"),
                      kDemoDrive};
  games[1] = GameType{Field<20>("Nova Prime"), true, Field<2>("11"), DirField("\\GAMES\\NOVA"),
                      kDemoDrive};
  return games;
}

inline ModuleList DemoPrograms() {
  ModuleList programs{};
  programs.fill(BlankModule());
  programs[0] = ModuleType{Field<10>("List dir"), true,           kDemoDrive, DirField("\\TOOLS"),
                           Field<8>("LISTDIR"),   Field<20>("%D")};
  programs[1] = ModuleType{Field<10>("Player"), true,           kDemoDrive, DirField("\\TOOLS"),
                           Field<8>("PLAYER"),  Field<20>("%P")};
  return programs;
}
