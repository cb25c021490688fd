// The two small shapes every screen is built from: a bevelled box outline and a filled disc.
#pragma once

#include <cstdint>

#include "services/display.h"

// Top and left edges in `color`, bottom and right edges in `shadow`.
void Shadow(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d, std::uint16_t color,
            std::uint16_t shadow, DrawMode dm);
// A disc of radius c centred on (a, b).
void SCircle(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t color, DrawMode dm);
