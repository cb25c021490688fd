#include "apps/icon.h"

#include <cstdint>

#include "MOD/Graphic1.h"
#include "MOD/Menu.h"
#include "services/display.h"

void DrawIcon() {
  // A small main screen: a raised box, the shell's initials, three games with indicators.
  ScrInit(8);
  Shadow(1, 1, 62, 62, 9, 1, SetPixels);
  Shadow(1, 1, 62, 63, 9, 1, SetPixels);
  MoveTextCursor(2, 1);
  PutText("KR");
  for (int i = 0; i < 3; ++i) {
    const auto y = static_cast<std::uint16_t>(40 + 7 * i);
    SCircle(9, y, 2, i == 0 ? 10 : 2, SetPixels);
    Shadow(15, static_cast<std::uint16_t>(y - 2), 54, static_cast<std::uint16_t>(y + 2), 9, 1,
           SetPixels);
  }
}
