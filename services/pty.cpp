#include "services/pty.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "services/warm_start.h"

namespace krs {
namespace {

// What a program in the run's group is given to end on SIGHUP before SIGKILL follows.
constexpr auto kHangupGrace = std::chrono::milliseconds(250);
// How often SIGKILL goes out to what is left; each round finds what the last one orphaned.
constexpr int kKillRounds = 1000;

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

// Whether the caller has a child at all, ended or not: without one it has no descendant.
bool HasChildren() {
  siginfo_t info{};
  return ::waitid(P_ALL, 0, &info, WEXITED | WSTOPPED | WCONTINUED | WNOHANG | WNOWAIT) == 0;
}

// The processes SpawnKept started, which outlive every run.
std::vector<pid_t>& KeptProcesses() {
  static std::vector<pid_t> kept;
  return kept;
}

bool Kept(pid_t pid) {
  const auto& kept = KeptProcesses();
  return std::find(kept.begin(), kept.end(), pid) != kept.end();
}

// Whether the caller has a child that is not kept, ended or not: without one no descendant of
// a run is left, as what a kept process starts is its own. Read from the kernel's list of each
// thread's children; where it has none (or a list too long to read at once), any child counts.
bool HasRunChildren() {
  if (!HasChildren()) return false;
  if (KeptProcesses().empty()) return true;
  const std::unique_ptr<DIR, int (*)(DIR*)> tasks(::opendir("/proc/self/task"), &::closedir);
  if (!tasks) return true;
  while (const dirent* task = ::readdir(tasks.get())) {
    if (task->d_name[0] < '1' || task->d_name[0] > '9') continue;
    std::array<char, 300> path{};
    (void)std::snprintf(path.data(), path.size(), "/proc/self/task/%s/children", task->d_name);
    const Fd fd(::open(path.data(), O_RDONLY | O_CLOEXEC));
    std::array<char, 4096> list{};
    const ssize_t n = fd.get() < 0 ? -1 : ::read(fd.get(), list.data(), list.size() - 1);
    if (n < 0 || n == static_cast<ssize_t>(list.size() - 1)) return true;
    for (char* at = list.data(); *at != '\0';) {
      char* end = nullptr;
      const long pid = std::strtol(at, &end, 10);
      if (end == at) break;
      if (!Kept(static_cast<pid_t>(pid))) return true;
      at = end;
    }
  }
  return false;
}

// What is left of a run: whether its group has a member that lives, and the caller's
// descendants, living and ended. kill(-pgid, 0) counts zombies too, so the group's members are
// looked up in /proc (without /proc, as kill() says, and no descendant is known). A descendant
// is found by its parents: the caller is the subreaper of what it starts, so one that left the
// group or the session (setsid, a double fork) has the caller or a descendant as its parent.
struct Remains {
  bool group_lives = false;
  std::vector<pid_t> living;
  std::vector<pid_t> ended_children;  // zombies whose parent is the caller
  bool empty() const { return !group_lives && living.empty() && ended_children.empty(); }
};

struct Process {
  pid_t pid = 0, ppid = 0, pgrp = 0;
  bool ended = false;  // a zombie
};

// A process as /proc/<pid>/stat gives it, read without a heap allocation: a run's end reads
// every process's, and the sanitizers' allocator would keep each buffer as if it leaked.
std::optional<Process> ReadProcess(pid_t pid) {
  std::array<char, 32> path{};
  (void)std::snprintf(path.data(), path.size(), "/proc/%d/stat", static_cast<int>(pid));
  const Fd fd(::open(path.data(), O_RDONLY | O_CLOEXEC));
  std::array<char, 512> stat{};
  const ssize_t n = fd.get() < 0 ? -1 : ::read(fd.get(), stat.data(), stat.size() - 1);
  if (n <= 0) return std::nullopt;
  // "pid (name) state ppid pgrp ...", the name possibly holding blanks and parentheses.
  const std::string_view text(stat.data(), static_cast<std::size_t>(n));
  const std::size_t name_end = text.rfind(')');
  if (name_end == std::string_view::npos) return std::nullopt;
  char state = 0;
  long ppid = 0, pgrp = 0;
  if (std::sscanf(stat.data() + name_end + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3)
    return std::nullopt;
  return Process{pid, static_cast<pid_t>(ppid), static_cast<pid_t>(pgrp),
                 state == 'Z' || state == 'X'};
}

Remains Look(pid_t pgid) {
  Remains remains;
  const bool group_signals = ::kill(-pgid, 0) == 0;
  if (!group_signals && !HasRunChildren()) return remains;  // the usual end: nothing is left
  const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), &::closedir);
  if (!proc) {
    remains.group_lives = group_signals;
    return remains;
  }
  std::vector<Process> processes;
  while (const dirent* entry = ::readdir(proc.get())) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    const auto process = ReadProcess(static_cast<pid_t>(std::atol(entry->d_name)));
    if (!process) continue;  // it has gone meanwhile
    if (process->pgrp == pgid && !process->ended) remains.group_lives = true;
    processes.push_back(*process);
  }
  std::vector<pid_t> parents = {::getpid()};
  for (std::size_t i = 0; i < parents.size(); ++i) {
    for (const Process& p : processes) {
      if (p.ppid != parents[i] || Kept(p.pid)) continue;
      parents.push_back(p.pid);
      if (!p.ended) {
        remains.living.push_back(p.pid);
      } else if (i == 0) {
        remains.ended_children.push_back(p.pid);
      }
    }
  }
  return remains;
}

// Sends the signal to the run's group and to every descendant that lives.
void SignalAll(pid_t pgid, const Remains& remains, int signal) {
  ::kill(-pgid, signal);
  for (const pid_t pid : remains.living) ::kill(pid, signal);
}

// Reaps the ended children a look found but the program (whose status its owner reaps): no
// zombie of the run stays behind.
void Reap(const Remains& remains, pid_t program) {
  for (const pid_t pid : remains.ended_children) {
    if (pid != program) (void)::waitpid(pid, nullptr, WNOHANG);
  }
}

// Starts the program as the leader of a new session, its standard streams on `streams` (a
// terminal's name, opened after setsid so that it becomes the controlling one) and `passed`
// (unless -1) as kPassedFd: 0, or the error.
int SpawnInSession(std::vector<std::string> argv_owned, std::vector<std::string> env_owned,
                   const char* streams, int passed, pid_t& pid_out) {
  const std::vector<char*> argv = Pointers(argv_owned);
  const std::vector<char*> envp = Pointers(env_owned);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attr);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, streams, O_RDWR, 0);
  ::posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDERR_FILENO);
  // A dup2 onto itself clears close-on-exec too.
  if (passed >= 0) ::posix_spawn_file_actions_adddup2(&actions, passed, kPassedFd);
  const int error = ::posix_spawn(&pid_out, argv[0], &actions, &attr, argv.data(), envp.data());
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  return error;
}

}  // namespace

// Through posix_spawn rather than fork: it does not copy the caller's address space (the
// shell's window and buffers) for the moment before the exec. The slave is opened by name
// after setsid, which makes it the controlling terminal.
int SpawnOnPty(const std::string& program, std::initializer_list<std::string_view> args,
               const Variables& set, int rows, int columns, int& master_out, pid_t& pid_out,
               int passed) {
  AdoptOrphans();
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
  std::vector<std::string> argv(args.begin(), args.end());
  argv.insert(argv.begin(), program);
  std::vector<std::string> env = Environment(set);
  WarmStart* warm = SessionWarmStart();
  const int error =
      warm != nullptr && warm->Spawn(argv, env, name.data(), passed, pid_out)
          ? 0
          : SpawnInSession(std::move(argv), std::move(env), name.data(), passed, pid_out);
  if (error != 0) {
    ::close(master);
    return error;
  }
  master_out = master;
  return 0;
}

int SpawnKept(const std::string& program, const Variables& set, int passed, pid_t& pid_out,
              std::initializer_list<std::string_view> args) {
  AdoptOrphans();
  std::vector<std::string> argv(args.begin(), args.end());
  argv.insert(argv.begin(), program);
  const int error = SpawnInSession(std::move(argv), Environment(set), "/dev/null", passed, pid_out);
  if (error == 0) KeptProcesses().push_back(pid_out);
  return error;
}

void ReleaseKept(pid_t pid) {
  std::erase(KeptProcesses(), pid);
}

bool KeptProcess::Start(const std::string& program, const Variables& set,
                        std::initializer_list<std::string_view> args) {
  Stop();
  std::array<int, 2> ends{-1, -1};
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()) != 0) return false;
  Fd ours(ends[0]);
  const Fd theirs(ends[1]);
  if (SpawnKept(program, set, theirs.get(), pid_, args) != 0) {
    pid_ = -1;
    return false;
  }
  socket_ = std::move(ours);
  return true;
}

void KeptProcess::Stop(std::chrono::milliseconds grace) {
  (void)socket_.Close();
  if (pid_ <= 0) return;
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      (void)::waitpid(pid_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Forget();
}

bool KeptProcess::Running() {
  if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) != 0) Forget();
  return pid_ > 0;
}

void KeptProcess::Forget() {
  ReleaseKept(pid_);
  pid_ = -1;
}

void AdoptOrphans() {
  (void)::prctl(PR_SET_CHILD_SUBREAPER, 1);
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
  bool reaped = false;
  auto reap_program = [&](int options) {
    if (!reaped) reaped = ::waitpid(pid_, &wait_status_, options) == pid_;
  };
  // A program that has ended is reaped first, so that the usual end (nothing left) needs no
  // look at every process. Its number goes on naming the group while a member lives.
  reap_program(WNOHANG);
  const Remains first = Look(pid_);
  SignalAll(pid_, first, SIGHUP);
  SignalAll(pid_, first, SIGCONT);
  const auto deadline = std::chrono::steady_clock::now() + kHangupGrace;
  for (;;) {
    reap_program(WNOHANG);
    const Remains now = Look(pid_);
    Reap(now, pid_);
    if (reaped && now.empty()) return wait_status_;
    if (std::chrono::steady_clock::now() >= deadline) break;
    // Zombies alone were left, just reaped: look again at once.
    if (!reaped || now.group_lives || !now.living.empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  killed_ = true;
  // What forks meanwhile is found by the next look, its parent killed or not.
  for (int round = 0; round < kKillRounds; ++round) {
    const Remains now = Look(pid_);
    SignalAll(pid_, now, SIGKILL);
    reap_program(WNOHANG);
    Reap(now, pid_);
    if (reaped && now.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  reap_program(0);
  return wait_status_;
}

// Through syscall(): Debian 12's <sys/pidfd.h> declares pidfd_open without C linkage.
EndNotice::EndNotice(pid_t pid) : fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}

}  // namespace krs
