// The interpreter kept started: a krcmd (KRSHELL_WARM, krcmd/warm.h) that waits, loaded and
// linked, and forks a copy of itself for each command line. Starting a program costs an exec
// and the dynamic linking of the C++ runtime, about a millisecond and a half, for every
// command the shell runs; a fork of a process that has done both costs a tenth of that.
//
// The copy is the shell's own child, as if the shell had started it (the kernel's CLONE_PARENT),
// so that waiting for it, its end and the end of what it leaves are the same as for any run.
// It gets the terminal, the environment, the directory and the passed descriptor of the
// request, and nothing else of the kept process.
#pragma once

#include <sys/types.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "services/fd.h"

namespace krs {

// Names the kept one's socket, as kPassedFd, in its environment.
inline constexpr const char* kWarmVariable = "KRSHELL_WARM";
// The room the kept one's arguments leave for a copy's command line, as the process list
// shows it: a copy writes its own arguments there.
inline constexpr std::size_t kTitleRoom = 512;

// What a copy is to become: argv (the program's path first), the environment, and the
// terminal to open as its controlling one after it has made its own session.
struct WarmRequest {
  std::vector<std::string> argv;
  std::vector<std::string> environment;
  std::string terminal;
};
// The descriptors that go with a request: the directory to work in, the socket for the copy's
// answer, and the one to pass as kPassedFd (-1 for none).
struct WarmDescriptors {
  int directory = -1, answer = -1, passed = -1;
};
// A copy's answer: its pid, and the errno of its start (0: it runs the command).
struct WarmAnswer {
  pid_t pid = -1;
  int error = 0;
};

// One request in one message. False when it could not go (too large for a message among them).
bool SendWarmRequest(int socket, const WarmRequest& request, const WarmDescriptors& fds);
// The next request, its descriptors owned; nullopt when the socket has closed or failed.
struct ReceivedWarmRequest {
  WarmRequest request;
  Fd directory{-1}, answer{-1}, passed{-1};
};
std::optional<ReceivedWarmRequest> ReceiveWarmRequest(int socket);

class WarmStart {
 public:
  // The session's from now on, until this goes; started once the shell first waits for input.
  WarmStart();
  WarmStart(const WarmStart&) = delete;
  WarmStart& operator=(const WarmStart&) = delete;
  ~WarmStart();

  // Starts `argv` in a session of its own on `terminal`, as posix_spawn with POSIX_SPAWN_SETSID
  // would: true and its pid, or false when this cannot (not ready yet, another program, a
  // request too large, the kept one gone: it is started again), nothing started then.
  bool Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
             const char* terminal, int passed, pid_t& pid_out);
  pid_t pid() const { return pid_; }
  // How many commands copies have started.
  int copies() const { return copies_; }

 private:
  void Start();
  void Stop();
  std::string program_;
  Fd socket_{-1};
  pid_t pid_ = -1;
  bool ready_ = false;
  int copies_ = 0;
};

// The session's, none when the shell keeps none.
WarmStart* SessionWarmStart();

}  // namespace krs
