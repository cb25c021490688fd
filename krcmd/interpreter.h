// krcmd, the DOS-style command interpreter bundled with the shell: MS-DOS's built-ins and
// batch language, the redirections >, >> and <, and programs found in the current directory
// or on PATH. It shares the shell's drive map, so DOS paths on mapped drives work in both.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "krcmd/batch.h"
#include "krcmd/dosbox.h"
#include "krcmd/io.h"

namespace krcmd {

struct CommandLine {
  std::string name;                // the command word, quotes removed
  bool name_quoted = false;        // a quote in it: a program's name, never a built-in's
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

// The commands of a line joined by pipes ("|" outside quotes), each as typed.
std::vector<std::string_view> SplitPipeline(std::string_view line);

// An argument that is a path on a mapped drive ("X:..."), as a host path; others unchanged.
std::string HostArgument(const std::string& word);

// The interpreter's state: the batch files being run, the ECHO state outside them, the last
// program's and the last command's exit codes, and EXIT's request. Commands get it by
// reference; nothing else keeps any of it.
class Interpreter {
 public:
  // Runs one command line, and any batch file it starts, and gives its exit code (EXIT's).
  int Run(std::string_view line);
  // The line Run runs next is all this process has left to do ("krcmd /C"): a host program
  // that is the whole line takes the process over, as "sh -c" runs its last command.
  void HandOverLast() { hand_over_ = true; }
  // Runs one line (no percent expansion), its output to `io` unless it redirects. A CALL runs
  // a batch file nested; otherwise a batch file replaces the running one. Commands joined by
  // pipes run one after the other as DOS runs them: each to its end, its output kept in a
  // temporary file that is the input of the next.
  int Execute(std::string_view line, const Io& io, bool call = false);
  // Runs the batch files on the stack until it is back to `depth` of them, or EXIT.
  void RunBatches(std::size_t depth);
  // Runs a batch file: nested under the running one for CALL, else in its place (DOS hands
  // over to a batch file named without CALL, so a loop of them never grows the stack).
  void StartBatch(std::unique_ptr<BatchLineReader> lines, std::vector<std::string> params,
                  const Io& io, bool call);

  // The innermost batch file, null outside batch files.
  BatchFile* batch() { return batches_.empty() ? nullptr : &batches_.back(); }
  // Leaves the innermost batch file (GOTO without its label).
  void EndBatch();

  // How many batch files are running, for RunBatches.
  std::size_t depth() const { return batches_.size(); }
  // True while the command before a pipe runs: what it starts must end before the next runs.
  bool piping() const { return piping_ > 0; }

  bool echo() const { return batches_.empty() ? echo_ : batches_.back().echo(); }
  void set_echo(bool on);
  int errorlevel() const { return errorlevel_; }  // the last program's exit code
  // For the commands that are programs in DOS (CHOICE, MORE): their status is the error level.
  void set_errorlevel(int level) { errorlevel_ = level; }
  int status() const { return status_; }  // the last command's
  // BREAK and VERIFY: switches DOS keeps and shows, with nothing to steer here.
  bool break_checking() const { return break_; }
  void set_break_checking(bool on) { break_ = on; }
  bool verify() const { return verify_; }
  void set_verify(bool on) { verify_ = on; }
  // CTTY: with `hidden` the console (standard input, output and error) is NUL until it is
  // given back; the end of the line Run runs gives it back too, so that a batch file cannot
  // leave the user without one.
  void HideConsole(bool hidden);
  void RequestExit(int status) { exit_status_ = status; }
  bool exiting() const { return exit_status_.has_value(); }

 private:
  int ExecuteCommand(std::string_view line, const Io& io, bool call, bool last);
  int RunCommand(const CommandLine& cmd, const Io& io, bool call, bool last);
  void RunBatchLine(std::string_view line, const Io& io);

  BatchTexts texts_;
  std::vector<BatchFile> batches_;  // the innermost last
  bool echo_ = true;
  int errorlevel_ = 0;
  int status_ = 0;
  std::optional<int> exit_status_;
  bool hand_over_ = false;
  int piping_ = 0;
  bool break_ = false;
  bool verify_ = false;
  std::array<std::optional<Fd>, 3> console_;  // the console CTTY NUL hid
  DosMachine dos_;
};

// Runs one command line in an interpreter of its own, as "krcmd /C" does.
int Execute(std::string_view line);

// The interpreter's entry: "/C <command>" runs one command, no arguments reads commands.
int Main(int argc, char** argv);

}  // namespace krcmd
