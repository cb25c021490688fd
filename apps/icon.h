// The shell's icon, drawn with its own primitives: the window's icon and the desktop's PNGs
// (krshot, at build time) come from the same drawing.
#pragma once

// The design, at 64 pixels: the window's icon, and the picture the larger sizes enlarge in
// whole pixels. 48 is laid out on its own, so no line falls between two pixels.
inline constexpr int kIconSize = 64;

// Draws the icon at 48 or kIconSize pixels into the top left size x size pixels of a fresh
// graphics screen.
void DrawIcon(int size = kIconSize);
