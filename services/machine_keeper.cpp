#include "services/machine_keeper.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <thread>

#include "services/command.h"
#include "services/drives.h"
#include "services/guest_channel.h"
#include "services/input.h"
#include "services/pty.h"

namespace krs {
namespace {

MachineKeeper* session_keeper = nullptr;

// How long a keeper takes to end its machine and remove its files, at most, before it is
// killed.
constexpr auto kEndingGrace = std::chrono::seconds(2);

}  // namespace

MachineKeeper::MachineKeeper() {
  session_keeper = this;
  WhenFirstWaiting([] {
    if (session_keeper != nullptr) (void)session_keeper->Start();
  });
}

MachineKeeper::~MachineKeeper() {
  Stop();
  if (session_keeper == this) session_keeper = nullptr;
}

MachineKeeper* SessionKeeper() {
  return session_keeper;
}

bool MachineKeeper::Start() {
  Stop();
  std::array<int, 2> ends{-1, -1};
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()) != 0) return false;
  Fd ours(ends[0]);
  const Fd theirs(ends[1]);
  Variables vars = DriveVariables();
  vars.emplace_back(KRGUEST_MACHINE_VARIABLE, std::to_string(kPassedFd));
  vars.emplace_back("KRSHELL_MACHINE_EARLY", "1");
  pid_t pid = -1;
  if (SpawnKept(InterpreterPath(), vars, theirs.get(), pid) != 0) return false;
  hub_ = std::move(ours);
  pid_ = pid;
  return true;
}

void MachineKeeper::Stop() {
  (void)hub_.Close();
  if (pid_ <= 0) return;
  const auto deadline = std::chrono::steady_clock::now() + kEndingGrace;
  while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      (void)::waitpid(pid_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ReleaseKept(pid_);
  pid_ = -1;
}

Fd MachineKeeper::Connect() {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const bool alive = pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0;
    if (!alive) {
      if (pid_ > 0) {
        ReleaseKept(pid_);
        pid_ = -1;
      }
      if (!Start()) return Fd(-1);
    }
    std::array<int, 2> ends{-1, -1};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()) != 0) return Fd(-1);
    Fd ours(ends[0]);
    const Fd theirs(ends[1]);
    KrGuestMessage client{};
    client.type = KRGUEST_CLIENT;
    if (KrGuestSend(hub_.get(), &client, theirs.get(), MSG_DONTWAIT) ==
        static_cast<ssize_t>(sizeof client))
      return ours;
    // A keeper that cannot take it has gone or hangs: it is replaced.
    ::kill(pid_, SIGKILL);
    (void)::waitpid(pid_, nullptr, 0);
    ReleaseKept(pid_);
    pid_ = -1;
  }
  return Fd(-1);
}

}  // namespace krs
