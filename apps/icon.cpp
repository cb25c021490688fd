#include "apps/icon.h"

#include <array>
#include <cstdint>

#include "MOD/Graphic1.h"
#include "MOD/Menu.h"
#include "services/display.h"

namespace {

// Where the parts go at one size: the initials' text cell, and the three game rows (an
// indicator, then the name's box) from the first row's centre down.
struct Layout {
  int size;
  std::uint16_t text_column, dot_x, radius, first_row, row_step;
};
constexpr std::array kLayouts{Layout{48, 1, 5, 1, 35, 4}, Layout{kIconSize, 2, 9, 2, 40, 7}};

}  // namespace

void DrawIcon(int size) {
  const Layout* layout = &kLayouts.back();
  for (const Layout& l : kLayouts) {
    if (l.size == size) layout = &l;
  }
  // A small main screen: a raised box, the shell's initials, three games with indicators.
  ScrInit(8);
  const auto far = static_cast<std::uint16_t>(layout->size - 2);
  Shadow(1, 1, far, far, 9, 1, SetPixels);
  Shadow(1, 1, far, static_cast<std::uint16_t>(far + 1), 9, 1, SetPixels);
  MoveTextCursor(layout->text_column, 1);
  PutText("KR");
  const auto bar_left = static_cast<std::uint16_t>(layout->dot_x + 3 * layout->radius);
  const auto bar_right = static_cast<std::uint16_t>(layout->size - 10);
  for (std::uint16_t i = 0; i < 3; ++i) {
    const auto y = static_cast<std::uint16_t>(layout->first_row + layout->row_step * i);
    SCircle(layout->dot_x, y, layout->radius, i == 0 ? 10 : 2, SetPixels);
    Shadow(bar_left, static_cast<std::uint16_t>(y - layout->radius), bar_right,
           static_cast<std::uint16_t>(y + layout->radius), 9, 1, SetPixels);
  }
}
