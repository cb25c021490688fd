// What DOSRUN.COM reports of a run, and the program's last screen drawn again on krcmd's
// terminal: each cell's CP437 character in the shell's font and the cell's colours (ANSI's
// 16), then the cursor where DOS had it.
#include <algorithm>
#include <array>

#include "krcmd/dosbox.h"
#include "services/font.h"

namespace krcmd {
std::optional<DosOutcome> ParseDosOutcome(std::string_view bytes) {
  constexpr std::size_t kHeader = 16;
  if (bytes.size() < kHeader) return std::nullopt;
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  DosOutcome o;
  using Refused = DosOutcome::Refused;
  o.refused = at(0) == 1 ? Refused::Program : at(0) == 2 ? Refused::Directory : Refused::Nothing;
  o.code = at(1);
  o.mode = at(3);
  o.columns = at(4);
  o.rows = at(5);
  o.cursor_row = at(6);
  o.cursor_column = at(7);
  o.blinking = (at(10) & 0x20) != 0;
  o.cells = std::string(bytes.substr(kHeader));
  return o;
}

std::string DosError(int code) {
  switch (code) {
    case 2:
      return "File not found";
    case 3:
      return "Path not found";
    case 4:
      return "Too many open files";
    case 5:
      return "Access denied";
    case 8:
      return "Insufficient memory";
    case 10:
      return "Invalid environment";
    case 11:
      return "Invalid format";
    default:
      return "DOS error " + std::to_string(code);
  }
}

// Of a screen taller than the text mode the rows down to the cursor show; of a wider one the
// left 80 columns.
std::string ScreenOutput(const DosOutcome& o) {
  // The PC's colour numbers in ANSI's order.
  static constexpr std::array<int, 8> kPcToAnsi = {0, 4, 2, 6, 1, 5, 3, 7};
  constexpr int kRows = 25, kColumns = 80;
  const int first = std::clamp(o.cursor_row - (kRows - 1), 0, std::max(0, o.rows - kRows));
  std::string out = "\x1b[0m\x1b[H\x1b[2J";
  int shown_attribute = 0x07;
  for (int row = first; row < std::min(o.rows, first + kRows); ++row) {
    auto cell = [&](int column, int part) {
      const auto i = static_cast<std::size_t>(2 * (row * o.columns + column) + part);
      return i < o.cells.size() ? static_cast<unsigned char>(o.cells[i]) : 0;
    };
    // Blanks in the cleared screen's colours at the end of a row are there already.
    int last = std::min(o.columns, kColumns) - 1;
    while (last >= 0 && (cell(last, 0) == ' ' || cell(last, 0) == 0) && cell(last, 1) == 0x07)
      --last;
    if (last < 0) continue;
    out += "\x1b[" + std::to_string(row - first + 1) + "H";
    for (int column = 0; column <= last; ++column) {
      int attribute = cell(column, 1);
      if (o.blinking) attribute &= 0x7F;
      if (attribute != shown_attribute) {
        const int fg = attribute & 15, bg = (attribute >> 4) & 15;
        out += "\x1b[0;" + std::to_string((fg & 8 ? 90 : 30) + kPcToAnsi[fg & 7]) + ";" +
               std::to_string((bg & 8 ? 100 : 40) + kPcToAnsi[bg & 7]) + "m";
        shown_attribute = attribute;
      }
      out += krs::Utf8FromCp437(static_cast<std::uint8_t>(cell(column, 0)));
    }
  }
  out += "\x1b[0m\x1b[" + std::to_string(std::clamp(o.cursor_row - first, 0, kRows - 1) + 1) + ";" +
         std::to_string(std::clamp(o.cursor_column, 0, kColumns - 1) + 1) + "H";
  return out;
}

std::string StartScreen(const DosOutcome& o) {
  constexpr std::size_t kCells = 80 * 25 * 2;
  if ((o.mode != 2 && o.mode != 3) || o.columns != 80 || o.rows != 25 || o.cells.size() != kCells)
    return {};
  return o.cells + static_cast<char>(o.cursor_row) + static_cast<char>(o.cursor_column) +
         static_cast<char>(o.blinking ? 1 : 0);
}

}  // namespace krcmd
