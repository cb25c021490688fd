#include "services/sdl/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <csignal>

namespace krs {
namespace {

// The running program's whole group ends with the shell, and the exit status is 0. The
// handler only writes to a pipe that every wait watches, so a signal that arrives just before
// a wait still ends it. (SIGHUP: the terminal the shell was started from closed.)
std::array<int, 2> signal_pipe{-1, -1};

void OnSignal(int /*signal*/) {
  const char byte = 1;
  (void)::write(signal_pipe[1], &byte, 1);
}

}  // namespace

void CatchEndSignals() {
  if (signal_pipe[0] >= 0 || ::pipe2(signal_pipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    // One the shell was started with ignored (a background job's SIGINT, nohup's SIGHUP)
    // stays ignored.
    struct sigaction old {};
    if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_DFL)
      ::sigaction(signal, &action, nullptr);
  }
}

int EndSignalFd() {
  return signal_pipe[0];
}

bool EndSignalArrived() {
  std::array<char, 64> bytes{};
  bool any = false;
  while (::read(signal_pipe[0], bytes.data(), bytes.size()) > 0) any = true;
  return any;
}

}  // namespace krs
