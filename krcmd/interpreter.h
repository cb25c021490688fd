// krcmd, a small DOS-style command interpreter: the built-ins CD/CHDIR, X:, PAUSE, ECHO, CLS
// and EXIT, the redirections >, >> and <, and programs found in the current directory or on
// PATH. It shares the shell's drive map, so DOS paths on mapped drives work in both.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krcmd {

struct CommandLine {
  std::vector<std::string> words;  // the command and its arguments, quotes removed
  std::string input;               // < file
  std::string output;              // > file or >> file
  bool append = false;
};

// Splits a line at blanks, a double-quoted text being one word; takes the redirections out.
// Empty when the line is malformed (a redirection without a file name, an open quote), with
// the reason in `error`.
std::optional<CommandLine> Parse(std::string_view line, std::string& error);

// An argument that is a path on a mapped drive ("X:..."), as a host path; others unchanged.
std::string HostArgument(const std::string& word);

// Runs one command line and gives its exit code.
int Execute(std::string_view line);

// The interpreter's entry: "/C <command>" runs one command, no arguments reads commands.
int Main(int argc, char** argv);

}  // namespace krcmd
