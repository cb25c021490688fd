// krcmd, the DOS-style command interpreter bundled with the shell: MS-DOS's built-ins and
// batch language, the redirections >, >> and <, and programs found in the current directory
// or on PATH. It shares the shell's drive map, so DOS paths on mapped drives work in both.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krcmd {

struct CommandLine {
  std::string name;                // the command word, quotes removed
  std::string tail;                // the text after it as typed, redirections taken out
  std::vector<std::string> words;  // the command and its arguments, quotes removed
  // The arguments as batch parameters: as typed, quotes kept, split at blanks, commas,
  // semicolons and equals signs outside quotes.
  std::vector<std::string> raw;
  std::string input;   // < file
  std::string output;  // > file or >> file
  bool append = false;
};

// Splits a line at blanks, a double-quoted text being one word (an open quote runs to the end
// of the line; inside quotes ^" stands for " and ^^ for ^); takes the redirections out. The
// command word also ends where a built-in's name does ("echo.", "cd\"). Empty when the line is
// malformed (a redirection without a file name), with DOS's message in `error`.
std::optional<CommandLine> Parse(std::string_view line, std::string& error);

// A batch line with %0-%9 (from `params`), %NAME% (the environment) and %% put in; a lone %
// is dropped.
std::string ExpandParameters(std::string_view line, const std::vector<std::string>& params);

// The line of a batch file's text that starts at `pos` (lines end at CR LF, LF or CR), and
// moves `pos` past it; false at the end of the text.
bool NextBatchLine(std::string_view text, std::size_t& pos, std::string& line);

// An argument that is a path on a mapped drive ("X:..."), as a host path; others unchanged.
std::string HostArgument(const std::string& word);

// Runs one command line, and any batch file it starts, and gives its exit code.
int Execute(std::string_view line);

// The interpreter's entry: "/C <command>" runs one command, no arguments reads commands.
int Main(int argc, char** argv);

}  // namespace krcmd
