// The one way krcmd starts another program, host program and DOS emulator alike: found on
// PATH, started with its standard streams and the interpreter's drives, waited for while the
// interpreter leaves Ctrl+C to it, and ended with the interpreter if that goes first.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace krcmd {

// The first thing `find` finds in a directory of PATH, tried in order.
std::optional<std::string> SearchPath(
    const std::function<std::optional<std::string>(const std::string& dir)>& find);

struct ChildStart {
  std::vector<std::string> argv;  // the program's path first
  // What the child gets as its standard input, output and error.
  std::array<int, 3> streams = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
  // Set in the child's environment, after the drive variables.
  std::vector<std::pair<std::string, std::string>> environment;
  // A file the system cannot execute (a script without "#!") runs through /bin/sh, as a
  // POSIX shell runs it.
  bool script_fallback = false;
  // Told the child's pid once it runs, and 0 once it has ended.
  std::function<void(pid_t)> running;
};

struct ChildEnd {
  int code = 0;    // the exit code, or 128 plus the signal that ended it
  int signal = 0;  // that signal, 0 when it exited
};

// Runs the child and waits for it; nothing when it could not be started.
std::optional<ChildEnd> RunChild(const ChildStart& start);

}  // namespace krcmd
