// DOS programs run through DOSBox: which program files are DOS executables, and a run of one
// inside the emulator with the shell's drives mounted, their current directories current and
// the command tail as typed. The emulator is KRSHELL_DOSBOX (a path, or "none" for off), else
// `dosbox` on PATH. Each run gets a configuration and a home directory of its own, removed
// afterwards, so the user's ~/.dosbox is never read or written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krcmd {

// True for a DOS executable: a .COM file, or a file that starts with "MZ" (or "ZM"), and in
// either case not a host format (ELF, "#!" script). `head` is the file's first bytes.
bool IsDosExecutable(std::string_view name, std::string_view head);
bool IsDosProgram(const std::string& path);

// The emulator to run DOS programs with, none when it is turned off or missing.
std::optional<std::string> FindDosBox();

// The command tail DOS passes: the arguments after the program, one blank before each, quoted
// where they hold blanks. DOS paths stay as typed; inside the emulator they resolve.
std::string DosTail(const std::vector<std::string>& words);

// Runs the DOS program (a host path) in the emulator and waits for it. 0 when the emulator
// ended normally (DOSBox does not pass the program's exit code on), otherwise non-zero with
// one line saying why.
int RunDosProgram(const std::string& path, const std::string& tail);

}  // namespace krcmd
