// The session's DOS machine: the krcmd that keeps it (KRSHELL_MACHINE, krcmd/machine.h),
// started in the background once the shell first waits for input, so that even the first DOS
// program of a session finds its machine running. Each command's krcmd asks the shell for a
// connection to it over the private channel; the shell makes one and hands the keeper its
// other end. A keeper that has gone is started again when a connection is asked for.
#pragma once

#include <sys/types.h>

#include "services/fd.h"
#include "services/pty.h"

namespace krs {

class MachineKeeper {
 public:
  // The session's keeper from now on, until this goes.
  MachineKeeper();
  MachineKeeper(const MachineKeeper&) = delete;
  MachineKeeper& operator=(const MachineKeeper&) = delete;
  // The keeper ends its machine, and this waits for it.
  ~MachineKeeper();

  // A connection to the keeper for a client, -1 when there is none.
  Fd Connect();
  pid_t pid() const { return keeper_.pid(); }

 private:
  bool Start();
  KeptProcess keeper_;
};

// The session's keeper, none when the shell keeps no machine.
MachineKeeper* SessionKeeper();

}  // namespace krs
