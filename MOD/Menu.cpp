#include "MOD/Menu.h"

#include "MOD/Graphic1.h"
#include "services/streams.h"

namespace {

constexpr std::uint16_t kRadius = 2;

std::uint16_t U(int v) {
  return static_cast<std::uint16_t>(v);
}

void Text(int column, int row, std::string_view text) {
  MoveTextCursor(U(column), U(row));
  WriteText(text);
}

// An item box drawn twice, the second time one pixel lower, for a bottom edge two pixels thick.
void ItemBox(int a, int b, int c, int d, std::uint16_t scolor, std::uint16_t shadow, DrawMode dm) {
  Shadow(U(a), U(b), U(c), U(d), scolor, shadow, dm);
  Shadow(U(a), U(b), U(c), U(d + 1), scolor, shadow, dm);
}

}  // namespace

void ScrInit(std::uint16_t bg) {
  SetGraphicsMode(0x12);
  ClearScreen(bg);
  SetPaletteColour(0, 10, 0, 35);
  SetPaletteColour(1, 0, 0, 0);
}

void MainMenu(std::uint16_t scolor, std::uint16_t shadow, std::uint16_t bg, std::uint16_t stop,
              std::uint16_t go, DrawMode dm, const GameList& Game) {
  ScrInit(bg);
  Text(30, 1, " Korundelith Shell ");
  for (int i = 0; i < 10; ++i) {
    MoveTextCursor(3, U(2 * i + 6));
    WriteText(" ");
    WriteInteger(i, 1);
    WriteText(" ");
    MoveTextCursor(8, U(2 * i + 6));
    WriteText(Game[static_cast<std::size_t>(i)].Name);
    Shadow(23, U(32 * i + 95), 48, U(32 * i + 111), scolor, shadow, dm);
    SCircle(10, U(32 * i + 102), kRadius, Game[static_cast<std::size_t>(i)].Ready ? go : stop, dm);
  }
  Text(40, 6, " Setup    ");
  SCircle(309, 103, kRadius, go, dm);
  Text(53, 6, " Help     ");
  SCircle(414, 103, kRadius, stop, dm);
  Text(66, 6, " Exit     ");
  SCircle(517, 103, kRadius, go, dm);
  for (int bottom : {112, 113}) {
    Shadow(319, 95, 399, U(bottom), scolor, shadow, dm);
    Shadow(424, 95, 504, U(bottom), scolor, shadow, dm);
    Shadow(527, 95, 607, U(bottom), scolor, shadow, dm);
  }
}

void SetupMenu(std::uint16_t scolor, std::uint16_t shadow, std::uint16_t bg, std::uint16_t go,
               DrawMode dm) {
  ScrInit(bg);
  Text(33, 1, " Setup Menu ");
  Text(12, 4, " Games    ");
  SCircle(86, 72, kRadius, go, dm);
  Text(34, 4, " Programs ");
  SCircle(262, 72, kRadius, go, dm);
  Text(55, 4, " Exit     ");
  SCircle(430, 72, kRadius, go, dm);
  for (int bottom : {80, 81}) {
    Shadow(96, 63, 176, U(bottom), scolor, shadow, dm);
    Shadow(272, 63, 352, U(bottom), scolor, shadow, dm);
    Shadow(440, 63, 520, U(bottom), scolor, shadow, dm);
  }
}

void ModuleMenu(ModuleList Module, std::uint16_t scolor, std::uint16_t shadow, std::uint16_t bg,
                std::uint16_t go, std::uint16_t stop, DrawMode dm) {
  ScrInit(bg);
  Text(32, 1, " Program Menu ");
  for (int i = 0; i < 5; ++i) {
    for (int c = 0; c < 3; ++c) {
      const ModuleType& m = Module[static_cast<std::size_t>(3 * i + c)];
      MoveTextCursor(U(12 + 21 * c), U(2 * i + 4));
      WriteText(" ");
      WriteText(m.Name);
      WriteText(" ");
      SCircle(U(86 + 168 * c), U(32 * i + 72), kRadius, m.Ready ? go : stop, dm);
      ItemBox(96 + 168 * c, 32 * i + 63, 192 + 168 * c, 32 * i + 80, scolor, shadow, dm);
    }
  }
  MoveTextCursor(54, 14);
  WriteText(" ");
  WriteText("   Exit   ");
  WriteText(" ");
  ItemBox(432, 223, 528, 240, scolor, shadow, dm);
}
