// A program on a pseudo-terminal of its own, the leader of a new session and process group
// that every program it starts joins, and the end of that whole group and of every process
// descended from it, those that left the group or the session too. The command service runs
// the interpreter this way; nothing here knows of screens or keys.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/fd.h"

namespace krs {

// Variables set (or replaced) in the environment the program inherits.
using Variables = std::vector<std::pair<std::string, std::string>>;

// Makes the caller the subreaper of what it starts (PR_SET_CHILD_SUBREAPER): a descendant
// whose parent ends (a double fork, a daemon) becomes the caller's child, not init's, so that
// the end of a run still finds it. SpawnOnPty does it before the first child exists.
void AdoptOrphans();

// Starts `program` with `args` as the leader of a new session whose controlling terminal is a
// new pseudo-terminal of rows x columns, as forkpty does. 0 and the master and child, or the
// error (a failed exec's among them). `passed`, when not -1, is the one other descriptor the
// program gets, as kPassedFd.
inline constexpr int kPassedFd = 3;
int SpawnOnPty(const std::string& program, std::initializer_list<std::string_view> args,
               const Variables& set, int rows, int columns, int& master_out, pid_t& pid_out,
               int passed = -1);

// Starts `program` with `args` as the leader of a session of its own with no terminal (its
// standard streams on /dev/null) and `passed` as kPassedFd, kept apart from the runs: the end
// of a run spares it and everything it starts. 0 and its pid, or the error.
int SpawnKept(const std::string& program, const Variables& set, int passed, pid_t& pid_out,
              std::initializer_list<std::string_view> args = {});
// The kept process has been reaped: its number may name another process now.
void ReleaseKept(pid_t pid);

// A process SpawnKept started with one end of a socket pair as kPassedFd, and the other end
// to talk to it by. Told to end by the socket's close, and waited for, when this goes.
class KeptProcess {
 public:
  KeptProcess() = default;
  KeptProcess(const KeptProcess&) = delete;
  KeptProcess& operator=(const KeptProcess&) = delete;
  ~KeptProcess() { Stop(); }

  // Starts it, after stopping the one before; false (none runs) when it cannot.
  bool Start(const std::string& program, const Variables& set,
             std::initializer_list<std::string_view> args = {});
  // Closes the socket and waits for the process to end, killing it after `grace`.
  void Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));
  // Kills it and waits for it: it hangs, or cannot be told.
  void Kill() { Stop(std::chrono::milliseconds(0)); }
  // Whether it runs; one that has ended is reaped and forgotten.
  bool Running();
  int socket() const { return socket_.get(); }
  pid_t pid() const { return pid_; }

 private:
  void Forget();
  Fd socket_{-1};
  pid_t pid_ = -1;
};

// A program SpawnOnPty started, with its terminal's master. Its run ends with its whole group
// and every descendant of the caller (the run's, since one run is started at a time): when
// the program exits, when an exception unwinds past its owner, or when the process ends at
// once (Running()->Finish()). Only then is the program reaped, with every descendant that
// has ended: no zombie of the run stays.
class PtyChild {
 public:
  PtyChild(pid_t pid, int master);
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;
  ~PtyChild();
  int master() const { return master_.get(); }
  // Whether the program has exited (it is not reaped yet).
  bool Ended() const;
  // Ends the group and the descendants as a closing terminal does, with SIGHUP (and SIGCONT,
  // so that a stopped program sees it), then SIGKILL for whatever still lives after a grace;
  // the program's wait status. Once done, later calls return the same status.
  int Finish();
  // Whether Finish needed SIGKILL: something of the run ignored SIGHUP.
  bool killed() const { return killed_; }

  // The one whose run has not ended, if any.
  static PtyChild* Running() { return running_; }

 private:
  static inline PtyChild* running_ = nullptr;
  pid_t pid_;
  Fd master_;
  bool finished_ = false;
  bool killed_ = false;
  int wait_status_ = 0;
};

// A descriptor that becomes readable when the process ends, so that a wait for its output,
// the keyboard and its end is one wait with no timer; -1 on a kernel without process
// descriptors (before 5.3).
class EndNotice {
 public:
  explicit EndNotice(pid_t pid);
  int fd() const { return fd_.get(); }

 private:
  Fd fd_;
};

}  // namespace krs
