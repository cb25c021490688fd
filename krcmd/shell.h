// What the parts of krcmd share besides the interpreter and its command table: drive names,
// the prompt, file matching, program search and start, and redirection targets. Private to
// krcmd/.
#pragma once

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "krcmd/grammar.h"
#include "krcmd/interpreter.h"
#include "krcmd/io.h"
#include "services/ascii.h"

namespace krcmd {

using grammar::IsBlank;
using krs::EndsWithIgnoringCase;
using krs::Lower;
using krs::Upper;

// "X:" alone, the command that makes a drive current.
bool IsDriveName(const std::string& word);
// The current drive and its directory: "D:\GAMES".
std::string CurrentPath();
// The prompt shown before each line a batch file echoes and before each command read: the
// PROMPT variable's text with its $ codes put in, "$P$G" (drive, path, ">") when it is unset.
std::string Prompt();
// VER's line, and $V's: "krcmd Version 0.1.0".
std::string VersionLine();

// printf into a string (at most 511 bytes).
template <typename... Args>
std::string Format(const char* format, Args... args) {
  std::array<char, 512> buf{};
  const int n = std::snprintf(buf.data(), buf.size(), format, args...);
  return std::string(buf.data(), static_cast<std::size_t>(std::clamp(n, 0, 511)));
}

// The files (not directories) a DOS path names, wildcards allowed in its last part, sorted
// without case: each as a host path and as DOS shows it (the path as typed, then the name in
// upper case).
struct FileMatch {
  std::string host;
  std::string dos;
};
std::vector<FileMatch> MatchFiles(std::string_view pattern);
// Waits for one key from `fd` (a terminal read without waiting for ENTER), or its end.
void WaitForKey(int fd);

// IF EXIST: a file, a match of a pattern, or DIR\NUL for an existing directory.
bool Exists(std::string_view path);

// Program search as DOS does it: the current directory, then PATH; as typed or with .COM,
// .EXE, .BAT or .SH; any case. Only programs count: a file that is executable or has one of
// those extensions. Each directory is looked up by the name as typed, in lower and in upper
// case, first; a directory is listed (for a name in mixed case) only when every directory's
// lookups missed, except the current one, which goes first in every way.
std::optional<std::string> FindProgram(const std::string& name);
bool IsBatchFile(const std::string& path);
// Starts a program (not a batch file) with the arguments words[1...] and waits for it; a DOS
// program gets the tail, the text after its name, instead. With `hand_over`, a host program
// takes over the interpreter's process instead (nothing is left to do after it).
int LaunchProgram(const std::string& path, const std::vector<std::string>& words,
                  std::string_view tail, const Io& io, DosMachine& dos, bool hand_over = false);

// DOS's devices, which a name stands for in every directory, with any extension and with a
// colon after it: NUL; CON, the console (krcmd's own standard input and output); PRN and
// LPT1-3, the printer, and AUX and COM1-4, the serial ports, which have nothing behind them
// here and take what is written as NUL does.
enum class Device { None, Nul, Con, Printer, Serial };
Device DeviceNamed(std::string_view path);
// Opens a redirection target: a device, else the file through the shell's own resolver and
// opening (so "cd >krdrive.dat" writes the very file the shell reads, and a FIFO under the
// name fails at once instead of blocking).
int OpenRedirection(const std::string& name, int flags);
// An unnamed temporary file for a pipe, in the first of TEMP, TMP, TMPDIR (each a DOS path
// or a host one) and /tmp where one can be made; -1 when none can.
int OpenTemporaryFile();

}  // namespace krcmd
