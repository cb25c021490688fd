/*
 * Draws the shell's three menu screens and turns mouse presses into row or slot numbers. A screen
 * function first calls ScrInit, which wipes everything, then writes texts, indicators and box
 * outlines at places taken from the tables in the header. The hit tests read those same tables, so
 * moving an item there moves its drawing and its press area together. No state is kept here: the
 * lists, colours and draw mode come in as arguments.
 */
#include "MOD/Menu.h"

#include "MOD/Graphic1.h"
#include "services/streams.h"

namespace {

constexpr std::uint16_t kRadius = 2;

// Shadow and SCircle cast back to signed, so a negative coordinate survives the round trip.
std::uint16_t U(int v) {
  return static_cast<std::uint16_t>(v);
}

void Text(Cell cell, std::string_view text) {
  MoveTextCursor(cell.column, cell.row);
  WriteText(text);
}

void Disc(Point p, std::uint16_t colour, DrawMode dm) {
  SCircle(U(p.x), U(p.y), kRadius, colour, dm);
}

// An outline drawn again one pixel lower, for a bottom edge two pixels thick.
void ItemBox(Box box, std::uint16_t scolor, std::uint16_t shadow, DrawMode dm) {
  Outline(box, Look::Raised, scolor, shadow, dm);
  ++box.bottom;
  Outline(box, Look::Raised, scolor, shadow, dm);
}

// A screen's title and items: texts and indicators first, then the outlines, each bottom edge
// in a second pass, so that an edge lying on a text cell wins.
void Items(const MenuScreen& screen, std::uint16_t scolor, std::uint16_t shadow, std::uint16_t go,
           std::uint16_t stop, DrawMode dm) {
  for (const MenuItem& item : screen.items) {
    Text(item.cell, item.text);
    Disc(item.disc, item.go ? go : stop, dm);
  }
  // The second pass moves only the bottom edge: a box ending at y 112 gets another line at 113.
  for (const int lower : {0, 1}) {
    for (const MenuItem& item : screen.items) {
      Box box = item.outline;
      box.bottom = static_cast<std::int16_t>(box.bottom + lower);
      Outline(box, Look::Raised, scolor, shadow, dm);
    }
  }
}

}  // namespace

void Outline(const Box& box, Look look, std::uint16_t scolor, std::uint16_t shadow, DrawMode dm) {
  const bool raised = look == Look::Raised;
  // Both looks cover the same pixels, so drawing the other look with SetPixels replaces the old
  // one without erasing.
  Shadow(U(box.left), U(box.top), U(box.right), U(box.bottom), raised ? scolor : shadow,
         raised ? shadow : scolor, dm);
}

int GameRowHit(Point p) {
  // The rows' hit areas do not overlap: a press at (30, 130) misses row 0 (y 95 to 111) and gives
  // row 1 (y 127 to 143).
  for (int i = 0; i < 10; ++i) {
    if (GameRowAt(i).hit.Contains(p)) return i;
  }
  return -1;
}

int ProgramSlotHit(Point p) {
  // A press at (300, 100) gives slot 4, whose area is x 272 to 352 and y 95 to 113; the gaps
  // between slots give -1.
  for (int k = 0; k < 15; ++k) {
    if (ProgramSlotAt(k).hit.Contains(p)) return k;
  }
  return -1;
}

Point NextPress() {
  ButtonSet status = 0;
  std::uint16_t count = 0;
  Point p{0, 0};
  // Polls without a time limit; p means something only once count is non-zero.
  do {
    QueryPresses(LeftButton, status, count, p.x, p.y);
  } while (count == 0);
  return p;
}

void ScrInit(std::uint16_t bg) {
  SetGraphicsMode(0x12);
  ClearScreen(bg);
  // The palette is set after the mode, because setting a VGA mode loads the default palette.
  SetPaletteColour(0, 10, 0, 35);
  SetPaletteColour(1, 0, 0, 0);
}

void MainMenu(std::uint16_t scolor, std::uint16_t shadow, std::uint16_t bg, std::uint16_t stop,
              std::uint16_t go, DrawMode dm, const GameList& Game) {
  ScrInit(bg);
  Text(kMainScreen.title.cell, kMainScreen.title.text);
  for (int i = 0; i < 10; ++i) {
    const GameRow row = GameRowAt(i);
    MoveTextCursor(row.number.column, row.number.row);
    WriteText(" ");
    WriteInteger(i, 1);
    WriteText(" ");
    MoveTextCursor(row.name.column, row.name.row);
    WriteText(Game[static_cast<std::size_t>(i)].Name);
    Outline(row.button, Look::Raised, scolor, shadow, dm);
    // Matches RunGame, which ignores a row that is not Ready.
    Disc(row.disc, Game[static_cast<std::size_t>(i)].Ready ? go : stop, dm);
  }
  Items(kMainScreen, scolor, shadow, go, stop, dm);
}

void SetupMenu(std::uint16_t scolor, std::uint16_t shadow, std::uint16_t bg, std::uint16_t go,
               DrawMode dm) {
  ScrInit(bg);
  Text(kSetupScreen.title.cell, kSetupScreen.title.text);
  // All three items have go set, so the stop argument is never used and go fills its place.
  Items(kSetupScreen, scolor, shadow, go, go, dm);
}

void ModuleMenu(ModuleList Module, std::uint16_t scolor, std::uint16_t shadow, std::uint16_t bg,
                std::uint16_t go, std::uint16_t stop, DrawMode dm) {
  ScrInit(bg);
  Text(kProgramTitle.cell, kProgramTitle.text);
  for (int k = 0; k < 15; ++k) {
    const ProgramSlot slot = ProgramSlotAt(k);
    const ModuleType& m = Module[static_cast<std::size_t>(k)];
    MoveTextCursor(slot.cell.column, slot.cell.row);
    WriteText(" ");
    WriteText(m.Name);
    WriteText(" ");
    Disc(slot.disc, m.Ready ? go : stop, dm);
    ItemBox(slot.outline, scolor, shadow, dm);
  }
  MoveTextCursor(kProgramExit.cell.column, kProgramExit.cell.row);
  WriteText(" ");
  WriteText(kProgramExit.text);
  WriteText(" ");
  ItemBox(kProgramExit.outline, scolor, shadow, dm);
}
