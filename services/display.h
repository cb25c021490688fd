// The display, pointer, console and keyboard services the shell's screens are drawn with.
// One 640 x 480 framebuffer of colour indices with a 16-colour palette, an 80 x 30 grid of
// 8 x 16 text cells over it, and a text mode that shows the command interpreter's screen.
// A backend (the SDL window, or the null backend) presents the buffer and supplies input.
// This is the facade the shell's modules call; the floors below it never include it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "services/input.h"
#include "services/screen.h"

// Graphics.
void SetGraphicsMode(std::uint16_t mode);
void RestoreTextMode();
void ClearScreen(std::uint16_t colour);
void SetPaletteColour(std::uint16_t colour, std::uint16_t red, std::uint16_t green,
                      std::uint16_t blue);
void DrawLine(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2,
              std::uint16_t colour, DrawMode dm);
void DrawCircle(std::int16_t x, std::int16_t y, std::int16_t r, std::uint16_t colour, DrawMode dm);
void FloodFill(std::int16_t x, std::int16_t y, std::uint16_t colour);

// Pointer.
void ResetPointer();
void ShowPointer();
void HidePointer();
void QueryPresses(PointerButton button, ButtonSet& status, std::uint16_t& count, std::int16_t& x,
                  std::int16_t& y);

// Console and keyboard.
void MoveTextCursor(std::uint16_t column, std::uint16_t row);
void PutChar(char ch);
void PutText(std::string_view s);  // up to the first NUL
void GetKey(char& ch);
bool KeyWaiting();

namespace krs {

inline constexpr std::uint8_t kConsoleColour = 7;  // stream text on the graphics screen
inline constexpr std::uint8_t kPutColour = 15;     // PutChar / PutText

// Puts every service's state back as at start-up (text mode, empty screens, no presses or
// keys, the pointer hidden, no file open, the drive map read afresh, no letter reserved): the
// one reset of every service's state. It keeps the backend and what belongs to the process
// (its exit and signal handlers). Tests call it before each case, so none inherits another's
// state.
void ResetServices();

// State the tests and the presenters read.
bool InGraphicsMode();
const Pixels& Framebuffer();
const Palette& CurrentPalette();
std::string CellText(int column, int row, int length);  // characters written into graphics cells

void TextCursor(int& column, int& row);
// Writes one character with a colour at the text cursor: the stream's screen side.
void ConsoleChar(char ch, std::uint8_t colour);

// Presents the current screen if it changed since the last frame; whether it did.
bool PresentIfChanged();
// Whether PresentIfChanged would present now.
bool PresentPending();

class GuestPicture;
// While one is set, the text mode shows the guest's picture (services/guest.h) in place of the
// text screen; null brings the text screen back.
void ShowGuest(GuestPicture* guest);

}  // namespace krs
