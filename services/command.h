// Running a command line through the command interpreter: COMSPEC when it is set, otherwise
// the bundled krcmd beside this executable, started as "<interpreter> /C <command>" on a
// pseudo-terminal whose output the text screen shows while the keyboard goes to it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// At most 125 characters of `command` (up to its first NUL) are passed. TRUE when the
// interpreter ran: `status` holds its exit code in the low byte and how it ended in the high
// byte (0 normally, 1 ended by a signal, whose number is then the low byte). FALSE when it
// could not be started, with the system's error code in `status`.
bool RunCommandLine(std::string_view command, std::uint16_t& status);

namespace krs {
inline constexpr std::size_t kMaxCommand = 125;

// The interpreter RunCommandLine starts, as a host path.
std::string InterpreterPath();
// Ends the running command's whole process group as the end of a run does, for an exit that
// skips unwinding (the display lost). Nothing when no command runs.
void EndRunningCommand();
}  // namespace krs
