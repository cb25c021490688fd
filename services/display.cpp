/*
 * Keeps one shared display state and turns the screens' calls into changes to it, which a backend
 * shows later. Drawing goes through Paint into a buffer of colour indices and marks the state
 * changed; nothing reaches the backend until PresentIfChanged, which picks the graphics buffer,
 * the guest's picture or the text screen, in that order. The key and press queries share WaitFor,
 * which presents before it blocks, so a screen needs no explicit present before asking for input.
 * A backend must be installed before anything is presented or the pointer is touched.
 */
#include "services/display.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "services/backend.h"
#include "services/datadir.h"
#include "services/drives.h"
#include "services/font.h"
#include "services/guest.h"
#include "services/input.h"
#include "services/painter.h"
#include "services/streams.h"
#include "services/textscreen.h"

namespace krs {

namespace {

struct DisplayState {
  bool graphics = false;
  Pixels pixels{};
  Palette palette = kDefaultPalette;
  // Starts true so that the first PresentIfChanged presents even if nothing was drawn.
  bool changed = true;
  // Row by row, index row * kColumns + column; ConsoleChar fills it in graphics mode only, and
  // CellText reads it back.
  std::array<char, kColumns * kRows> cells{};
  int column = 0, row = 0;
  // Kept apart from the graphics buffer, so presenting text or a guest does not overwrite what was
  // drawn there.
  Pixels text_frame{};
  // Not owned: the guest must outlive its stay here, until ShowGuest replaces it or a reset drops
  // it.
  GuestPicture* guest = nullptr;
  Palette guest_palette{};
};

// The backend outlives a reset: the program's main owns the choice.
std::unique_ptr<Backend> backend;
// Lies outside DisplayState so that ResetServices leaves it set; otherwise the exit handler would
// be registered again after each reset.
bool exit_handler_set = false;
DisplayState display;

void RequireGraphics() {
  if (!display.graphics) {
    (void)std::fputs("Graphics procedure called in text mode\n", stderr);
    std::exit(1);
  }
}

// Every drawing path takes its painter here, so none can forget to mark the frame changed.
Painter Paint() {
  display.changed = true;
  return Painter(display.pixels);
}

void ClearCells() {
  display.cells.fill(' ');
  display.column = 0;
  display.row = 0;
}

// The one wait every query shares: takes pending events; while `ready` is false, presents the
// frame if it changed and blocks until the host has events, once or, with `until_ready`, for
// as long as it takes.
template <typename Ready>
void WaitFor(Ready ready, bool until_ready) {
  PumpEvents(0);
  while (!ready()) {
    // Must come before the blocking pump, or the user would face the old frame while the program
    // waits for an answer to the new one.
    PresentIfChanged();
    PumpEvents(-1);  // no timer: only the host wakes a waiting screen
    // Without until_ready the wait ends after one wake-up, whatever caused it, so callers must
    // check again whether anything is ready.
    if (!until_ready) break;
  }
}

}  // namespace

void UseBackend(std::unique_ptr<Backend> next) {
  backend = std::move(next);
  // The new backend has shown nothing yet, so the next present must send a frame even if the
  // screen is unchanged.
  display.changed = true;
}

Backend& CurrentBackend() {
  if (!backend) {
    (void)std::fputs("No backend installed\n", stderr);
    std::exit(1);
  }
  return *backend;
}

void ResetServices() {
  display = DisplayState{};
  ResetInput();
  TextReset();
  ResetStreams();
  ReserveDriveLetters({});
  InitDrives();
}

bool InGraphicsMode() {
  return display.graphics;
}
const Pixels& Framebuffer() {
  return display.pixels;
}
const Palette& CurrentPalette() {
  return display.palette;
}

std::string CellText(int column, int row, int length) {
  std::string text;
  if (row < 0 || row >= kRows || column < 0) return text;
  // Text is cut at the right edge, not wrapped: column 78 with length 5 gives two characters.
  for (int c = column; c < column + length && c < kColumns; ++c) {
    text.push_back(display.cells[static_cast<std::size_t>(row * kColumns + c)]);
  }
  return text;
}

void ConsoleChar(char ch, std::uint8_t colour) {
  // Wrapping waits for the next character: after one in column 79 the cursor rests at 80, so
  // filling a row does not yet move to the next.
  if (display.column >= kColumns) {
    display.column = 0;
    ++display.row;
  }
  if (display.graphics) {
    // There is no scrolling here: below the last row characters are dropped, though the cursor
    // still advances.
    if (display.row >= 0 && display.row < kRows) {
      const auto code = static_cast<std::uint8_t>(ch);
      Paint().Glyph(display.column * kCellWidth, display.row * kCellHeight, Glyph(code), colour, 0);
      display.cells[static_cast<std::size_t>(display.row * kColumns + display.column)] = ch;
    }
  } else {
    TextPut(display.column, display.row, ch);
  }
  ++display.column;
}

// Must test the same conditions in the same order as PresentIfChanged, or its answer would be
// wrong.
bool PresentPending() {
  if (display.graphics) return display.changed;
  if (display.guest != nullptr) return display.changed || display.guest->Changed();
  return display.changed || TextChanged();
}

bool PresentIfChanged() {
  if (display.graphics) {
    if (!display.changed) return false;
    CurrentBackend().Present(display.pixels, display.palette, Rows{}, Pointer());
  } else if (display.guest != nullptr) {
    if (!display.guest->Changed() && !display.changed) return false;
    // Only the rows the guest composed differ from its last frame presented; after anything
    // else was presented, every row may.
    const Rows composed =
        display.guest->Compose(display.text_frame, display.guest_palette, display.changed);
    CurrentBackend().Present(display.text_frame, display.guest_palette,
                             display.changed ? Rows{} : composed, Pointer());
  } else if (TextChanged() || display.changed) {
    TextRender(display.text_frame);
    CurrentBackend().Present(display.text_frame, kDefaultPalette, Rows{}, Pointer());
  } else {
    return false;
  }
  display.changed = false;
  return true;
}

void ShowGuest(GuestPicture* guest) {
  // Setting the same guest again must not mark a change, which would force all its rows to be
  // presented anew.
  if (guest == display.guest) return;
  display.guest = guest;
  display.changed = true;
}

void TextCursor(int& column, int& row) {
  column = display.column;
  row = display.row;
}

}  // namespace krs

void SetGraphicsMode(std::uint16_t /*mode: only 0x12, 640 x 480 x 16, exists*/) {
  if (!krs::exit_handler_set) {
    krs::exit_handler_set = true;
    (void)std::atexit(RestoreTextMode);
  }
  krs::display.graphics = true;
  krs::display.palette = krs::kDefaultPalette;
  krs::Paint().Clear(0);
  krs::ClearCells();
}

void RestoreTextMode() {
  // Makes the call harmless in text mode, which matters because it also runs at exit, when the
  // mode may already be restored.
  if (!krs::display.graphics) return;
  krs::display.graphics = false;
  krs::TextReset();
  krs::display.column = 0;
  krs::display.row = 0;
  krs::display.changed = true;
}

void ClearScreen(std::uint16_t colour) {
  krs::Paint().Clear(colour);
  krs::ClearCells();
}

void SetPaletteColour(std::uint16_t colour, std::uint16_t red, std::uint16_t green,
                      std::uint16_t blue) {
  if (colour > 15) return;
  // Keeps six bits per component, so 63 stays and 64 becomes 0. The buffer holds indices, so a new
  // colour also alters pixels already drawn.
  krs::display.palette[colour] =
      krs::Rgb{static_cast<std::uint8_t>(red & 63), static_cast<std::uint8_t>(green & 63),
               static_cast<std::uint8_t>(blue & 63)};
  krs::display.changed = true;
}

void DrawLine(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2,
              std::uint16_t colour, DrawMode dm) {
  krs::RequireGraphics();
  krs::Paint().Line(x1, y1, x2, y2, colour, dm);
}

void DrawCircle(std::int16_t x, std::int16_t y, std::int16_t r, std::uint16_t colour, DrawMode dm) {
  krs::RequireGraphics();
  krs::Paint().Circle(x, y, r, colour, dm);
}

void FloodFill(std::int16_t x, std::int16_t y, std::uint16_t colour) {
  krs::Paint().Fill(x, y, colour);
}

void ResetPointer() {
  krs::PumpEvents(0);  // every press still queued at the host is dropped with the counts
  // The level is 0 when shown and negative when hidden. From -1 a single ShowPointer shows the
  // pointer; each further HidePointer needs one more ShowPointer, and the level never rises above
  // 0 there.
  krs::SetPointerLevel(-1);
  krs::PlacePointer(krs::kWidth / 2, krs::kHeight / 2);
  krs::ClearPresses();
  auto& backend = krs::CurrentBackend();
  backend.SetPointerShown(false);
  backend.MovePointer(krs::kWidth / 2, krs::kHeight / 2);
}

void ShowPointer() {
  const int level = krs::PointerLevel();
  if (level < 0) krs::SetPointerLevel(level + 1);
  if (krs::PointerLevel() == 0) krs::CurrentBackend().SetPointerShown(true);
}

void HidePointer() {
  const int level = krs::PointerLevel();
  if (level == 0) krs::CurrentBackend().SetPointerShown(false);
  krs::SetPointerLevel(level - 1);
}

void QueryPresses(PointerButton button, ButtonSet& status, std::uint16_t& count, std::int16_t& x,
                  std::int16_t& y) {
  // Blocks at most once, so the count can still be 0 when some other event ended the wait.
  krs::WaitFor([button] { return krs::PendingPresses(button) != 0; }, false);
  // The screen that asks for presses reads no keys: one typed now must not answer the next
  // question instead.
  krs::ClearKeys();
  const krs::Presses presses = krs::TakePresses(button);
  count = presses.count;
  x = presses.x;
  y = presses.y;
  status = krs::ButtonsDown();
}

void MoveTextCursor(std::uint16_t column, std::uint16_t row) {
  // No range check: column 80 in row 3 makes the next character land in column 0 of row 4, through
  // ConsoleChar's wrap.
  krs::display.column = column;
  krs::display.row = row;
}

void PutChar(char ch) {
  krs::ConsoleChar(ch, krs::kPutColour);
}

void PutText(std::string_view s) {
  for (char ch : s) {
    if (ch == '\0') break;
    PutChar(ch);
  }
}

void GetKey(char& ch) {
  krs::WaitFor(krs::KeyQueued, true);
  ch = krs::TakeKey();
}

bool KeyWaiting() {
  // May block once when no key is queued, so a loop polling this sleeps between host events
  // instead of spinning.
  krs::WaitFor(krs::KeyQueued, false);
  return krs::KeyQueued();
}
