// The shell's icon, drawn with its own primitives: the desktop entry's PNG (krshot) and the
// window's icon come from the same drawing.
#pragma once

inline constexpr int kIconSize = 64;

// Draws the icon into the top left kIconSize x kIconSize pixels of a fresh graphics screen.
void DrawIcon();
