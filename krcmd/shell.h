// What the parts of krcmd share: where a command reads and writes, the batch files being
// run, and the seams between the parser, the built-ins and the program launcher. Private to
// krcmd/.
#pragma once

#include <unistd.h>

#include <deque>
#include <memory>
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
using krs::Upper;

// "X:" alone, the command that makes a drive current.
bool IsDriveName(const std::string& word);

// A batch file being run. Its text is read once; lines are taken from `next` on.
struct Batch {
  std::string text;
  std::size_t next = 0;
  std::vector<std::string> params;  // %0 (the name as typed), then the arguments
  std::size_t shift = 0;
  // Commands FOR put in place, run before the next line; already expanded.
  std::deque<std::pair<std::string, Io>> pending;
  Io io;
};

struct State {
  std::vector<Batch> batches;  // the innermost last; CALL adds one, a plain name replaces it
  bool echo = true;
  int errorlevel = 0;              // the last program's exit code
  int status = 0;                  // the last command's exit code
  std::optional<int> exit_status;  // set by EXIT: the interpreter ends
};
State& Shell();

// Runs one line as a command (no percent expansion), its output to `io` unless it redirects.
// A CALL runs a batch file nested; otherwise a batch file replaces the running one.
int ExecuteIn(std::string_view line, const Io& io, bool call = false);
// Runs the batch files on the stack until it is back to `depth` entries or EXIT.
void RunBatches(std::size_t depth);
// Runs a batch file: nested under the running one for CALL, else in its place (DOS hands
// over to a batch file named without CALL, so a loop of them never grows the stack).
void StartBatch(const std::string& path, std::vector<std::string> params, const Io& io, bool call);
// Jumps the innermost batch file to a label; false when there is none.
bool GotoLabel(std::string_view label);
// The prompt shown before each line a batch file echoes: drive, path and ">".
std::string Prompt();

// The built-ins, a table of name to function.
using Builtin = int (*)(const CommandLine& cmd, const Io& io);
Builtin FindBuiltin(std::string_view name);

// The files (not directories) a DOS path names, wildcards allowed in its last part, sorted
// without case: each as a host path and as DOS shows it (the path as typed, then the name).
struct FileMatch {
  std::string host;
  std::string dos;
};
std::vector<FileMatch> MatchFiles(std::string_view pattern);
// IF EXIST: a file, a match of a pattern, or DIR\NUL for an existing directory.
bool Exists(std::string_view path);

// The file built-ins (files.cpp).
int Type(const CommandLine& cmd, const Io& io);
int Copy(const CommandLine& cmd, const Io& io);
int Del(const CommandLine& cmd, const Io& io);
int Ren(const CommandLine& cmd, const Io& io);
int Md(const CommandLine& cmd, const Io& io);
int Rd(const CommandLine& cmd, const Io& io);
int Dir(const CommandLine& cmd, const Io& io);

// Program search as DOS does it: the current directory, then PATH; as typed or with .COM,
// .EXE, .BAT or .SH; any case. Only programs count: a file that is executable or has one of
// those extensions.
std::optional<std::string> FindProgram(const std::string& name);
bool IsBatchFile(const std::string& path);
// Starts a program (not a batch file) with the arguments words[1...] and waits for it.
int LaunchProgram(const std::string& path, const std::vector<std::string>& words, const Io& io);

// Opens a redirection target: the device NUL, else the file through the shell's own resolver
// and opening (so "cd >krdrive.dat" writes the very file the shell reads, and a FIFO under
// the name fails at once instead of blocking).
int OpenRedirection(const std::string& name, int flags);
bool IsNulDevice(std::string_view path);

}  // namespace krcmd
