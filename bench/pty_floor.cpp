// The floor of the shell's text mode: a program on a pty of its own, its output read in
// reads as large as the shell's and written into libvterm's screen, and nothing else (no
// guard, no decoding, no drawing, no window). With -n N the program runs N times in turn.
// Prints two times, CLOCK_REALTIME in nanoseconds: when it started the first run, and when
// the last one had ended with its last byte in the screen.
// Usage: pty_floor [-n N] program [args...]
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

long long Now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// One run to its end; false if it could not start or failed.
bool Run(VTerm* vt, char** argv) {
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return false;
  if (pid == 0) {
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  // The shell's reads are this large (a turn of its output loop).
  static std::array<char, 64 * 1024> buf{};
  for (;;) {
    const ssize_t n = ::read(master, buf.data(), buf.size());
    if (n > 0) {
      vterm_input_write(vt, buf.data(), static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;  // EIO: the program and everything it started closed the terminal
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 1;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "-n") == 0) {
    runs = std::atoi(argv[2]);
    first = 3;
  }
  if (first >= argc || runs < 1) {
    (void)std::fputs("usage: pty_floor [-n N] program [args...]\n", stderr);
    return 2;
  }
  VTerm* vt = vterm_new(25, 80);
  vterm_set_utf8(vt, 1);
  vterm_screen_reset(vterm_obtain_screen(vt), 1);
  const long long start = Now();
  bool ok = true;
  for (int i = 0; i < runs; ++i) ok = Run(vt, argv + first) && ok;
  const long long end = Now();
  std::printf("%lld %lld\n", start, end);
  vterm_free(vt);
  return ok ? 0 : 1;
}
