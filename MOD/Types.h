// The two entry records of the shell's lists and their fixed-size text fields. A text field
// is blank-filled with no terminator when full; a directory ends with one NUL, then blanks.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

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

// A text field holding `text`, blank-filled, cut at the field's width.
template <std::size_t N>
constexpr std::array<char, N> Field(std::string_view text) {
  std::array<char, N> field{};
  field.fill(' ');
  std::copy_n(text.begin(), std::min(text.size(), N), field.begin());
  return field;
}

// A directory field: the path, one NUL when it is shorter than the field, then blanks.
constexpr DirType DirField(std::string_view path) {
  DirType field = Field<40>(path);
  if (path.size() < field.size()) field[path.size()] = '\0';
  return field;
}

// The text a field shows: up to its first NUL.
template <std::size_t N>
constexpr std::string_view Shown(const std::array<char, N>& field) {
  const std::string_view all(field.data(), N);
  return all.substr(0, all.find('\0'));
}

// The entries of an empty list.
constexpr GameType BlankGame() {
  return GameType{Field<20>(""), false, Field<2>(""), DirField(""), 0};
}
constexpr ModuleType BlankModule() {
  return ModuleType{Field<10>(""), false, 0, DirField(""), Field<8>(""), Field<20>("")};
}
