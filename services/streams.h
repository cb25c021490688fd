// One text input stream and one text output stream, each switchable to a file, and the
// conversion of decimal text to numbers. Output not sent to a file goes to the screen at the
// text cursor, in the console's colour. Names are DOS names (services/files.h); files are
// replaced atomically when closed.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "services/files.h"

inline constexpr char kLineEnd = 30;    // stands for a CR LF pair
inline constexpr char kEndOfFile = 26;  // delivered at the end of the input

// Text input stream.
void OpenInputFile(std::string_view name);
void CloseInputFile();
void ReadChar(char& ch);
void ReadWord(std::span<char> s);
void ReadCardinal(std::uint16_t& value);
void ReadInteger(std::int16_t& i);
bool ReadOk();

// Text output stream. CreateOutputFile reports whether the file could be created;
// CloseOutputFile whether everything written reached it. Until the close the old file stays.
bool CreateOutputFile(std::string_view name);
bool CloseOutputFile();
void WriteChar(char ch);
void WriteText(std::string_view s);  // up to the first NUL
// Takes 32 bits so that any 16-bit unsigned value, a drive number among them, is written in full.
void WriteInteger(std::int32_t i, std::uint16_t width);
void WriteLineEnd();

namespace krs {
// TRUE when the file last opened for input exists but could not be read: not a regular file,
// no permission, or an I/O error while reading. A missing file is not unreadable.
bool InputUnreadable();
// Why the last CreateOutputFile or CloseOutputFile failed (NotDurable: the close succeeded).
ReplaceError OutputError();
}  // namespace krs

// Conversion. `s` ends at its first NUL or its end.
void ParseCardinal(std::span<const char> s, std::uint16_t& pos, std::uint16_t& value, bool& ok);
void ParseInteger(std::span<const char> s, std::uint16_t& pos, std::int16_t& i, bool& ok);

template <std::size_t N>
void WriteText(const std::array<char, N>& s) {
  WriteText(std::string_view(s.data(), N));
}

namespace krs {
// Closes the input file and drops unsaved output, as at start-up.
void ResetStreams();
}  // namespace krs
