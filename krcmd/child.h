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

#include "krcmd/confine.h"

namespace krcmd {

// krcmd keeps two PATHs. PATH in the environment is the DOS one, which SET and %PATH% see:
// entries split at ";", an entry that names a drive ("E:\TOOLS") or starts with "\" being a
// DOS directory, any other a list of host directories split at ":" (so the host's own PATH
// is one entry). The host PATH is the PATH krcmd was started with, kept here by Main before a
// batch file can change PATH.
void KeepHostPath();
// The directories programs are searched in after the current directory, as host paths: the
// PATH's, in order (a DOS directory on no mapped drive left out), then the host PATH's that
// PATH does not name.
std::vector<std::string> SearchDirectories();
// The first thing `find` finds in those directories, tried in order.
std::optional<std::string> SearchPath(
    const std::function<std::optional<std::string>(const std::string& dir)>& find);
// The PATH a host program gets: the search directories joined by ":", so that it finds its
// own tools whatever a batch file did to PATH; none when that is PATH as it stands.
std::optional<std::string> ChildPath();

struct ChildStart {
  std::vector<std::string> argv;  // the program's path first
  // What the child gets as its standard input, output and error.
  std::array<int, 3> streams = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
  // What the child may reach of the files, where the kernel can confine it; none: all the
  // user may.
  std::optional<Confinement> confinement;
  // Descriptors the child gets as krs::kPassedFd (3) and the one after it, -1 for none.
  std::array<int, 2> passed = {-1, -1};
  // Set in the child's environment, after the drive variables.
  std::vector<std::pair<std::string, std::string>> environment;
  // A file the system cannot execute (a script without "#!") runs through /bin/sh, as a
  // POSIX shell runs it.
  bool script_fallback = false;
  // When not negative, the child's standard output is a pipe that the interpreter copies into
  // this descriptor while the child runs, so that a write that fails there (a pipe's temporary
  // on a full disk) is seen; the errno of the first that failed goes into `relay_error`.
  int relay_to = -1;
  int* relay_error = nullptr;
  // Told the child's pid before it starts the program (the child waits until this returns),
  // and 0 once it has ended.
  std::function<void(pid_t)> running;
};

struct ChildEnd {
  int code = 0;    // the exit code, or 128 plus the signal that ended it
  int signal = 0;  // that signal, 0 when it exited
};

// Runs the child and waits for it; nothing when it could not be started.
std::optional<ChildEnd> RunChild(const ChildStart& start);
// Starts the child and leaves it running, ended with the interpreter if that goes first: its
// pid, none when it could not be started. `start.running` and `relay_to` are not used.
std::optional<pid_t> StartChild(const ChildStart& start);
// Waits for a child StartChild started.
ChildEnd WaitChild(pid_t pid);
// Becomes the child: the interpreter's process runs the program in its place, as a shell runs
// the last command of "sh -c". Comes back (errno set) only when it could not be started.
void ReplaceWithChild(const ChildStart& start);

}  // namespace krcmd
