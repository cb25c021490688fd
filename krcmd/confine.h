// Confinement of the DOS emulator's process to the files a run may touch, with the kernel's
// Landlock: the mapped drives and the run's own directory as the user may use them, the
// system's directories to read and run programs from, nothing else; so that not even a DOS
// program that calls the emulator's own MOUNT reaches the rest of the host. For the process that
// calls it and every program it starts, for good.
#pragma once

#include <string>
#include <vector>

namespace krcmd {

struct Confinement {
  std::vector<std::string> writable;   // used as the user may: read, write, make, remove
  std::vector<std::string> read_only;  // read, and programs run from
};

// The directories a run of the emulator needs besides its drives: the system's, to read and to
// run programs from, and the devices (its sound among them).
Confinement EmulatorConfinement(std::vector<std::string> drives, const std::string& run_dir,
                                const std::vector<std::string>& also_readable);

// Confines the calling process; false (nothing changed) where the kernel has no Landlock.
bool Confine(const Confinement& confinement);

}  // namespace krcmd
