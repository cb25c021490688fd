// The 80 x 25 text mode: a terminal emulator (libvterm) that the command interpreter and its
// programs write to through their pseudo-terminal, drawn with the console font.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "services/input.h"
#include "services/screen.h"

namespace krs {

inline constexpr int kTextColumns = 80;
inline constexpr int kTextRows = 25;

// Clears the text screen and puts the cursor home, as entering the text mode does, and
// forgets what the last program left: an unfinished sequence, reports not sent.
void TextReset();
// Terminal output, as a program writes it.
void TextFeed(std::string_view bytes);
// Writes one character at a cell, as the console does (no terminal interpretation).
void TextPut(int column, int row, char ch);
// Reports the program asked for (device attributes, cursor position), oldest first, waiting
// to be sent to it. At most kMaxReplyBytes wait; a report that does not fit is dropped.
inline constexpr std::size_t kMaxReplyBytes = 4096;
std::string_view TextReplies();
// Forgets the waiting reports, once they are sent (or could not be).
void TextRepliesSent();
// The bytes a terminal sends for the key.
std::string TextKeyBytes(const KeyEvent& key);
// Renders the text screen in the default palette, centred in the framebuffer's 480 rows.
void TextRender(Pixels& out);
// The characters of one row as CP437 codes, trailing blanks included.
std::string TextRow(int row);
bool TextChanged();

}  // namespace krs
