// The narrow interface between the services and a presenter: present a frame, report input.
// The SDL window and the null backend (services/headless/) are its two implementations.
#pragma once

#include <array>
#include <memory>
#include <span>

#include "services/input.h"
#include "services/screen.h"

namespace krs {

// The pointer's shape, a classic arrow with its hot spot at the top left: 'X' the black
// outline, '.' the white inside, ' ' transparent. Both backends draw it from this.
inline constexpr std::array<const char*, 16> kArrow = {
    "X               ", "XX              ", "X.X             ", "X..X            ",
    "X...X           ", "X....X          ", "X.....X         ", "X......X        ",
    "X.......X       ", "X........X      ", "X.....XXXXX     ", "X..X..X         ",
    "X.X X..X        ", "XX  X..X        ", "X    X..X       ", "      XX        "};

class Backend {
 public:
  virtual ~Backend() = default;
  // Shows the frame, converted through the palette, with the pointer over it. Only the
  // `changed` rows of `pixels` may differ from the frame presented before.
  virtual void Present(const Pixels& pixels, const Palette& palette, Rows changed,
                       const PointerView& pointer) = 0;
  // The next host event; Kind::None only once nothing at all is pending. With nothing
  // pending, first waits up to timeout_ms (0: not at all, -1: for as long as it takes) for
  // the host or for one of the descriptors in `also` to become readable.
  virtual InputEvent NextEvent(int timeout_ms, std::span<const int> also) = 0;
  // Puts the pointer at a framebuffer position (ResetPointer), and shows or hides it.
  virtual void MovePointer(int x, int y) = 0;
  virtual void SetPointerShown(bool shown) = 0;
};

// Each program's main installs its backend before the first screen; there is no default. The
// display keeps it (a new one has shown no frame yet) and every service reaches it here.
void UseBackend(std::unique_ptr<Backend> backend);
Backend& CurrentBackend();

}  // namespace krs
