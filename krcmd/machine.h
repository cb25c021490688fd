// The DOS machine: one DOSBox that runs DOS programs one after another, as a PC runs them under
// its shell, so that what a program leaves resident (a TSR, a driver) is there for the next.
// Inside it DOSRUN.COM (krcmd/dosrun.asm) waits for each program's parameters and reports how
// it ended; the library preloaded into DOSBox (krcmd/dosbox_start.c) makes that wait a blocking
// one, so that an idle machine costs nothing.
//
// A keeper owns the machine: a krcmd started with KRSHELL_MACHINE naming its socket, by the
// shell for its whole session or by a krcmd on its own for that krcmd's lifetime. Clients (the
// krcmds that run DOS programs) reach it over connections that come through that socket. The
// keeper replaces a machine that does not fit a run (other drives or settings), that ended, or
// whose run was broken off (its client went midway).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "krcmd/child.h"
#include "services/fd.h"

namespace krcmd {

// What a machine is made of: two runs share a machine only when these are equal.
struct MachineConfig {
  std::string emulator;
  // The library preloaded into the emulator, "" for none: then a machine runs one program and
  // ends, as the runner's wait needs the library.
  std::string shim;
  bool guest = false;  // drawn in the shell's window, over the shell's private channel
  char run = 'Y';      // the drive of the runner's files
  std::vector<std::pair<char, std::string>> mounts;  // letter, host directory ("" for "/")
  // The user's settings files, read in order: where each came from, and its text without its
  // [autoexec].
  std::vector<std::pair<std::string, std::string>> settings;
  bool operator==(const MachineConfig&) const = default;
};

// How a run went.
struct MachineRun {
  enum class End {
    Done,        // the runner reported; its outcome is `result`
    Ended,       // the emulator ended first, as `emulator` says; `result` if it reported
    NotStarted,  // the emulator could not be started
  };
  End end = End::NotStarted;
  ChildEnd emulator;
  std::string result;  // RESULT.DAT's bytes
  std::string log;     // what the emulator has said, with each settings file's copy named by
                       // the file it came from
};

// A client's connection to a keeper.
class MachineLink {
 public:
  // The keeper of the shell's session when `control` (the shell's channel, -1 for none) gives
  // one, else a keeper of this krcmd's own, started now; none when neither can be had.
  static std::optional<MachineLink> Open(int control);
  MachineLink(MachineLink&& other) noexcept;
  MachineLink& operator=(MachineLink&& other) noexcept;
  ~MachineLink();

  struct Prepared {
    std::string directory;  // the runner's files, on the host
    bool fresh = false;     // the machine has run nothing yet
    krs::Fd guest{-1};      // the shell's end of the machine's picture, for a guest machine
  };
  // Makes the keeper's machine one of the config; none when the keeper has gone.
  std::optional<Prepared> Prepare(const MachineConfig& config);
  // Runs the program the runner's parameters (RUN.DAT) name and waits for its end.
  MachineRun Run(std::string_view parameters);
  // Whether the keeper is this krcmd's own, which ends with the link.
  bool own() const { return keeper_ > 0; }

 private:
  MachineLink(krs::Fd socket, krs::Fd hub, pid_t keeper);
  void End();
  krs::Fd socket_;
  krs::Fd hub_;        // an own keeper's: it ends when this closes
  pid_t keeper_ = -1;  // an own keeper, waited for when the link ends
};

// The socket a variable names, given to this process by its parent (the shell, a krcmd): the
// variable goes, and the socket is kept from every program started from here on. None when
// the variable names no socket.
std::optional<krs::Fd> TakePassedSocket(const char* variable);

// The keeper: serves the clients whose connections come on `hub` until it closes. `early`: a
// machine of the default config (the mapped drives, the user's settings, drawn by the shell) is
// started at once, so that the first DOS program needs not wait for it. The exit status.
int KeepMachine(krs::Fd hub, bool early);

}  // namespace krcmd
