#include "services/pty.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace krs {
namespace {

// What a program in the run's group is given to end on SIGHUP before SIGKILL follows.
constexpr auto kHangupGrace = std::chrono::milliseconds(250);

// The null-terminated array of pointers exec takes.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out(strings.size() + 1, nullptr);
  std::transform(strings.begin(), strings.end(), out.begin(),
                 [](std::string& s) { return s.data(); });
  return out;
}

// The caller's environment with the variables of `set` in place of its own.
std::vector<std::string> Environment(const Variables& set) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry = *e;
    const bool replaced = std::any_of(set.begin(), set.end(), [&](const auto& kv) {
      return entry.size() > kv.first.size() && entry.starts_with(kv.first) &&
             entry[kv.first.size()] == '=';
    });
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [key, value] : set) env.push_back(std::string(key) + "=" + std::string(value));
  return env;
}

// Whether a process of group `pgid` still lives. kill(-pgid, 0) counts zombies too: a process
// that died on the SIGHUP but that its parent has not reaped yet (a background job's parent is
// init once the program has gone, and init reaps when it gets to it). So the group's members
// are looked up in /proc; without /proc, as kill() says.
bool GroupLives(pid_t pgid) {
  if (::kill(-pgid, 0) != 0) return false;
  const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), &::closedir);
  if (!proc) return true;
  while (const dirent* entry = ::readdir(proc.get())) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    std::ifstream file(std::string("/proc/") + entry->d_name + "/stat");
    std::string stat;
    if (!std::getline(file, stat)) continue;  // it has gone meanwhile
    // "pid (name) state ppid pgrp ...", the name possibly holding blanks and parentheses.
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (fields >> state >> ppid >> pgrp && pgrp == pgid && state != 'Z' && state != 'X')
      return true;
  }
  return false;
}

}  // namespace

// Through posix_spawn rather than fork: it does not copy the caller's address space (the
// shell's window and buffers) for the moment before the exec. The slave is opened by name
// after setsid, which makes it the controlling terminal.
int SpawnOnPty(const std::string& program, std::initializer_list<std::string_view> args,
               const Variables& set, int rows, int columns, int& master_out, pid_t& pid_out,
               int passed) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return errno;
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  std::array<char, 64> name{};
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
      ::ptsname_r(master, name.data(), name.size()) != 0 ||
      ::ioctl(master, TIOCSWINSZ, &size) != 0) {
    const int error = errno;
    ::close(master);
    return error;
  }
  std::vector<std::string> owned(args.begin(), args.end());
  owned.insert(owned.begin(), program);
  const std::vector<char*> argv = Pointers(owned);
  std::vector<std::string> env_owned = Environment(set);
  const std::vector<char*> envp = Pointers(env_owned);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attr);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, name.data(), O_RDWR, 0);
  ::posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDERR_FILENO);
  // A dup2 onto itself clears close-on-exec too.
  if (passed >= 0) ::posix_spawn_file_actions_adddup2(&actions, passed, kPassedFd);
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    ::close(master);
    return error;
  }
  master_out = master;
  pid_out = pid;
  return 0;
}

PtyChild::PtyChild(pid_t pid, int master) : pid_(pid), master_(master) {
  running_ = this;
}

PtyChild::~PtyChild() {
  (void)Finish();
  running_ = nullptr;
}

bool PtyChild::Ended() const {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid_;
}

int PtyChild::Finish() {
  if (finished_) return wait_status_;
  finished_ = true;
  ::kill(-pid_, SIGHUP);
  ::kill(-pid_, SIGCONT);
  bool reaped = false;
  const auto deadline = std::chrono::steady_clock::now() + kHangupGrace;
  for (;;) {
    if (!reaped) reaped = ::waitpid(pid_, &wait_status_, WNOHANG) == pid_;
    if (reaped && !GroupLives(pid_)) return wait_status_;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(-pid_, SIGKILL);
  killed_ = true;
  if (!reaped) ::waitpid(pid_, &wait_status_, 0);
  return wait_status_;
}

// Through syscall(): Debian 12's <sys/pidfd.h> declares pidfd_open without C linkage.
EndNotice::EndNotice(pid_t pid) : fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}

}  // namespace krs
