#include "services/machine_keeper.h"

#include <sys/socket.h>

#include <array>
#include <chrono>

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
constexpr std::chrono::milliseconds kEndingGrace(2000);

}  // namespace

MachineKeeper::MachineKeeper() {
  session_keeper = this;
  WhenFirstWaiting([] {
    if (session_keeper != nullptr) (void)session_keeper->Start();
  });
}

MachineKeeper::~MachineKeeper() {
  keeper_.Stop(kEndingGrace);
  if (session_keeper == this) session_keeper = nullptr;
}

MachineKeeper* SessionKeeper() {
  return session_keeper;
}

bool MachineKeeper::Start() {
  Variables vars = DriveVariables();
  vars.emplace_back(KRGUEST_MACHINE_VARIABLE, std::to_string(kPassedFd));
  vars.emplace_back("KRSHELL_MACHINE_EARLY", "1");
  return keeper_.Start(InterpreterPath(), vars);
}

Fd MachineKeeper::Connect() {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!keeper_.Running() && !Start()) return Fd(-1);
    std::array<int, 2> ends{-1, -1};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()) != 0) return Fd(-1);
    Fd ours(ends[0]);
    const Fd theirs(ends[1]);
    KrGuestMessage client{};
    client.type = KRGUEST_CLIENT;
    if (KrGuestSend(keeper_.socket(), &client, theirs.get(), MSG_DONTWAIT) ==
        static_cast<ssize_t>(sizeof client))
      return ours;
    // A keeper that cannot take it has gone or hangs: it is replaced.
    keeper_.Kill();
  }
  return Fd(-1);
}

}  // namespace krs
