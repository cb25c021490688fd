#include "MOD/Graphic1.h"

namespace {
std::int16_t P(std::uint16_t v) {
  return static_cast<std::int16_t>(v);
}
}  // namespace

void Shadow(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d, std::uint16_t color,
            std::uint16_t shadow, DrawMode dm) {
  // The order decides the corners: (a, d) ends in `color`, (c, b) in `shadow`.
  DrawLine(P(a), P(d), P(c), P(d), shadow, dm);
  DrawLine(P(a), P(b), P(a), P(d), color, dm);
  DrawLine(P(a), P(b), P(c), P(b), color, dm);
  DrawLine(P(c), P(b), P(c), P(d), shadow, dm);
}

void SCircle(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t color, DrawMode dm) {
  DrawCircle(P(a), P(b), P(c), color, dm);
  FloodFill(P(a), P(b), color);
}
