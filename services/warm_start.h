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

#include <string>
#include <vector>

#include "services/pty.h"
#include "services/warm_request.h"

namespace krs {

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
  pid_t pid() const { return kept_.pid(); }
  // How many commands copies have started.
  int copies() const { return copies_; }

 private:
  void Start();
  std::string program_;
  KeptProcess kept_;
  bool ready_ = false;
  int copies_ = 0;
};

// The session's, none when the shell keeps none.
WarmStart* SessionWarmStart();

}  // namespace krs
