// The display, pointer, console and keyboard services the shell's screens are drawn with.
// One 640 x 480 framebuffer of colour indices with a 16-colour palette, an 80 x 30 grid of
// 8 x 16 text cells over it, and a text mode that shows the command interpreter's screen.
// A backend (the SDL window, or the null backend) presents the buffer and supplies input.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

enum class DrawMode : std::uint8_t { SetPixels = 0, FlipPixels = 1 };
inline constexpr DrawMode SetPixels = DrawMode::SetPixels;
inline constexpr DrawMode FlipPixels = DrawMode::FlipPixels;

enum class PointerButton : std::uint8_t { LeftButton = 0, RightButton = 1, MiddleButton = 2 };
inline constexpr PointerButton LeftButton = PointerButton::LeftButton;
inline constexpr PointerButton RightButton = PointerButton::RightButton;
inline constexpr PointerButton MiddleButton = PointerButton::MiddleButton;
using ButtonSet = std::uint8_t;  // bit n set: PointerButton n is down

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

// A break request (Ctrl+C, Ctrl+Break, closing the window) unwinds to the program's body as
// this exception, so the program ends the normal way with every resource released.
struct BreakRequest {};

namespace krs {

inline constexpr int kWidth = 640;
inline constexpr int kHeight = 480;
inline constexpr int kColumns = 80;
inline constexpr int kRows = 30;
inline constexpr int kCellWidth = 8;
inline constexpr int kCellHeight = 16;
inline constexpr std::uint8_t kConsoleColour = 7;  // stream text on the graphics screen
inline constexpr std::uint8_t kPutColour = 15;     // PutChar / PutText

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;  // 6-bit components, 0..63
  bool operator==(const Rgb&) const = default;
};
// A 6-bit component to 8 bits, 63 giving 255: the one scale every presenter and the text
// screen's colour matching use.
constexpr std::uint8_t To8Bit(std::uint8_t component) {
  return static_cast<std::uint8_t>(component * 255 / 63);
}
using Pixels = std::array<std::uint8_t, kWidth * kHeight>;
using Palette = std::array<Rgb, 16>;

// The VGA default palette that every graphics-mode entry restores.
extern const Palette kDefaultPalette;

class Backend;
// Each program's main installs its backend before the first screen; there is no default.
void UseBackend(std::unique_ptr<Backend> backend);
Backend& CurrentBackend();

// Puts the display, input, text screen and streams back as at start-up (text mode, empty
// screens, no presses or keys, the pointer hidden, no file open), keeping the backend. Tests
// call it before each case, so none inherits another's state.
void ResetServices();

// State the tests and the presenters read.
bool InGraphicsMode();
const Pixels& Framebuffer();
const Palette& CurrentPalette();
std::string CellText(int column, int row, int length);  // characters written into graphics cells
int PointerLevel();                                     // 0 when the pointer shows
bool PointerShown();

void TextCursor(int& column, int& row);
// Writes one character with a colour at the text cursor: the stream's screen side.
void ConsoleChar(char ch, std::uint8_t colour);

// Presents the current screen if it changed since the last frame.
void PresentIfChanged();

// Takes every pending host event and applies it: presses are counted, keys queued or sent to
// the running command. With nothing pending, first waits up to timeout_ms (-1: for as long as
// it takes) for the host, or for one of the descriptors in `also` to become readable.
void PumpEvents(int timeout_ms, std::span<const int> also = {});

struct KeyEvent;
// While a command runs, keys go to it instead of the key queue.
class KeySink {
 public:
  virtual ~KeySink() = default;
  virtual void Key(const KeyEvent& key) = 0;
};
void SetKeySink(KeySink* sink);
bool CommandRunning();

}  // namespace krs
