// The platform's vocabulary: the framebuffer's size and its grid of text cells, colours and
// the palette, how a drawing meets the pixels under it, and the pointer's buttons. Every floor
// of the services speaks it; it depends on nothing.
#pragma once

#include <array>
#include <cstdint>

enum class DrawMode : std::uint8_t { SetPixels = 0, FlipPixels = 1 };
inline constexpr DrawMode SetPixels = DrawMode::SetPixels;
inline constexpr DrawMode FlipPixels = DrawMode::FlipPixels;

enum class PointerButton : std::uint8_t { LeftButton = 0, RightButton = 1, MiddleButton = 2 };
inline constexpr PointerButton LeftButton = PointerButton::LeftButton;
inline constexpr PointerButton RightButton = PointerButton::RightButton;
inline constexpr PointerButton MiddleButton = PointerButton::MiddleButton;
using ButtonSet = std::uint8_t;  // bit n set: PointerButton n is down

namespace krs {

inline constexpr int kWidth = 640;
inline constexpr int kHeight = 480;
inline constexpr int kColumns = 80;
inline constexpr int kRows = 30;
inline constexpr int kCellWidth = 8;
inline constexpr int kCellHeight = 16;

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
// Framebuffer rows [top, bottom): those of a frame that may differ from the frame presented
// before it, every other row being as it was; by default all of them.
struct Rows {
  int top = 0, bottom = kHeight;
  bool operator==(const Rows&) const = default;
};
// A VGA's 256 colour registers: the shell's screens use the first 16, a guest's picture (a DOS
// program's) may use them all.
inline constexpr int kColours = 256;
using Palette = std::array<Rgb, kColours>;

// The VGA default palette that every graphics-mode entry restores (the first 16 registers).
inline constexpr Palette kDefaultPalette = {{{0, 0, 0},
                                             {0, 0, 42},
                                             {0, 42, 0},
                                             {0, 42, 42},
                                             {42, 0, 0},
                                             {42, 0, 42},
                                             {42, 21, 0},
                                             {42, 42, 42},
                                             {21, 21, 21},
                                             {21, 21, 63},
                                             {21, 63, 21},
                                             {21, 63, 63},
                                             {63, 21, 21},
                                             {63, 21, 63},
                                             {63, 63, 21},
                                             {63, 63, 63}}};

}  // namespace krs
