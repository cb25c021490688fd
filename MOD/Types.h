// The two entry records of the shell's lists and their fixed-size text fields. A text field
// is blank-filled with no terminator when full; a directory ends with one NUL, then blanks.
#pragma once

#include <array>
#include <cstdint>

using NameType = std::array<char, 20>;
using DirType = std::array<char, 40>;
using ModuleNameType = std::array<char, 10>;

// One game the player takes part in.
struct GameType {
  NameType Name{};
  bool Ready = false;         // the entry has been completed in the game editor
  std::array<char, 2> Num{};  // the player's number, 1 to 11, as typed
  DirType Dir{};              // without drive, starting with "\"
  std::uint16_t Drive = 0;    // 0 = A:
};

// One utility program that can be run for a game.
struct ModuleType {
  ModuleNameType Name{};
  bool Ready = false;
  std::uint16_t Drive = 0;
  DirType Dir{};
  std::array<char, 8> Prog{};  // file name without extension
  std::array<char, 20> Var{};  // parameter template with %D and %P
};

using GameList = std::array<GameType, 10>;
using ModuleList = std::array<ModuleType, 15>;
