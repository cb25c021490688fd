// The shell's screens: graphics set-up, the main screen, the Setup menu and the program menu,
// each drawn from a cleared screen and leaving the pointer to its caller. Where their items
// lie is written once, here: the drawing and the loops' hit tests read the same tables.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "MOD/Types.h"
#include "services/display.h"

// A text cell, column first.
struct Cell {
  std::uint16_t column;
  std::uint16_t row;
};

struct Point {
  std::int16_t x;
  std::int16_t y;
};

// Inclusive pixel ranges.
struct Box {
  std::int16_t left, top, right, bottom;
  constexpr bool Contains(Point p) const {
    return left <= p.x && p.x <= right && top <= p.y && p.y <= bottom;
  }
};

// The colours every screen is drawn in, by role: light and dark edges of the bevelled boxes,
// the background, and the indicators of what can be chosen and what cannot.
struct Colours {
  std::uint16_t scolor, shadow, bg, go, stop;
};
inline constexpr Colours kColours{9, 1, 8, 10, 2};

// A box looks raised with its light edges top and left, pressed with the edges exchanged.
enum class Look { Raised, Pressed };
void Outline(const Box& box, Look look, std::uint16_t scolor, std::uint16_t shadow, DrawMode dm);

// An item of a menu: its text, its indicator (in `go` when it can be chosen), its outline
// (drawn twice, the second time one pixel lower, for a bottom edge two pixels thick) and the
// pixels where a press chooses it, which the loops' tests make a little other than the outline.
struct MenuItem {
  std::string_view text;
  Cell cell;
  Point disc;
  bool go;
  Box outline;
  Box hit;
};

struct Title {
  std::string_view text;
  Cell cell;
};

// A screen's title and its bar of three items.
struct MenuScreen {
  Title title;
  std::array<MenuItem, 3> items;
};

// The main screen. Hit areas: the bar's bottom row (y 113) is outside, Help ends one pixel
// left of its box, Exit reaches 9 pixels beyond its box.
inline constexpr MenuScreen kMainScreen{
    {" Korundelith Shell ", {30, 1}},
    {{{" Setup    ", {40, 6}, {309, 103}, true, {319, 95, 399, 112}, {319, 95, 399, 112}},
      {" Help     ", {53, 6}, {414, 103}, false, {424, 95, 504, 112}, {424, 95, 503, 112}},
      {" Exit     ", {66, 6}, {517, 103}, true, {527, 95, 607, 112}, {527, 95, 616, 112}}}}};
inline constexpr const MenuItem& kMainSetup = kMainScreen.items[0];
inline constexpr const MenuItem& kMainHelp = kMainScreen.items[1];
inline constexpr const MenuItem& kMainExit = kMainScreen.items[2];

// The Setup menu; the game list setup writes its list over it and uses its Games and Exit.
inline constexpr MenuScreen kSetupScreen{
    {" Setup Menu ", {33, 1}},
    {{{" Games    ", {12, 4}, {86, 72}, true, {96, 63, 176, 80}, {96, 63, 176, 81}},
      {" Programs ", {34, 4}, {262, 72}, true, {272, 63, 352, 80}, {272, 63, 352, 81}},
      {" Exit     ", {55, 4}, {430, 72}, true, {440, 63, 520, 80}, {440, 63, 520, 81}}}}};
inline constexpr const MenuItem& kSetupGames = kSetupScreen.items[0];
inline constexpr const MenuItem& kSetupPrograms = kSetupScreen.items[1];
inline constexpr const MenuItem& kSetupExit = kSetupScreen.items[2];

// Row i of the games list, on the main screen and in the game list setup: the number box
// (its left edge outside the hit area), its indicator, and the cells of the entry's fields.
struct GameRow {
  Cell number, name, drive, dir, player;
  Point disc;
  Box button;
  Box hit;
};
constexpr GameRow GameRowAt(int i) {
  const auto r = static_cast<std::uint16_t>(2 * i + 6);
  const auto y = static_cast<std::int16_t>(32 * i + 95);
  const auto bottom = static_cast<std::int16_t>(y + 16);
  return {{3, r},
          {8, r},
          {29, r},
          {32, r},
          {74, r},
          {10, static_cast<std::int16_t>(y + 7)},
          {23, y, 48, bottom},
          {24, y, 48, bottom}};
}
// The game row under a point, -1 for none.
int GameRowHit(Point p);
inline constexpr Cell kGamePrompt{8, 26};
inline constexpr std::size_t kGamePromptWidth = 55;

// Slot k of the program menu, in grid row k / 3 and column k % 3: " name " from its cell,
// its indicator and outline; a press counts on 81 of the box's 97 columns, all its rows.
struct ProgramSlot {
  Cell cell;
  Point disc;
  Box outline;
  Box hit;
};
constexpr ProgramSlot ProgramSlotAt(int k) {
  const int i = k / 3;
  const int c = k % 3;
  auto px = [](int v) { return static_cast<std::int16_t>(v); };
  return {{static_cast<std::uint16_t>(12 + 21 * c), static_cast<std::uint16_t>(2 * i + 4)},
          {px(86 + 168 * c), px(32 * i + 72)},
          {px(96 + 168 * c), px(32 * i + 63), px(192 + 168 * c), px(32 * i + 80)},
          {px(104 + 168 * c), px(32 * i + 63), px(184 + 168 * c), px(32 * i + 81)}};
}
// The program menu's Exit, where a sixth row's last slot would be. Running programs, it counts
// where that slot would; in the program list setup, on its whole box.
struct ProgramExit {
  std::string_view text;
  Cell cell;
  Box outline;
  Box run_hit;
  Box setup_hit;
};
inline constexpr Title kProgramTitle{" Program Menu ", {32, 1}};
inline constexpr ProgramExit kProgramExit{
    "   Exit   ", {54, 14}, {432, 223, 528, 240}, {440, 223, 520, 241}, {432, 223, 528, 241}};
inline constexpr Cell kProgramPrompt{12, 26};
inline constexpr std::size_t kProgramPromptWidth = 58;

// A text for a prompt line, filled with blanks to the line's width so that it covers the text
// before it.
inline std::string PadTo(std::string_view text, std::size_t width) {
  std::string padded(text);
  if (padded.size() < width) padded.resize(width, ' ');
  return padded;
}

// The program slot under a point, -1 for none.
int ProgramSlotHit(Point p);

// Waits for left-button presses; the position of the last one the query counted.
Point NextPress();

// Draws a screen afresh: with the pointer hidden, then the pointer reset to the centre and
// shown.
template <typename Draw>
void ShowScreen(Draw&& draw) {
  HidePointer();
  draw();
  ResetPointer();
  ShowPointer();
}

void ScrInit(std::uint16_t bg);
void MainMenu(std::uint16_t scolor, std::uint16_t shadow, std::uint16_t bg, std::uint16_t stop,
              std::uint16_t go, DrawMode dm, const GameList& Game);
void SetupMenu(std::uint16_t scolor, std::uint16_t shadow, std::uint16_t bg, std::uint16_t go,
               DrawMode dm);
void ModuleMenu(ModuleList Module, std::uint16_t scolor, std::uint16_t shadow, std::uint16_t bg,
                std::uint16_t go, std::uint16_t stop, DrawMode dm);
