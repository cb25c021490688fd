// The signals that end the shell as a break request does (SIGINT, SIGTERM, SIGHUP, SIGQUIT),
// turned into bytes on a pipe that every wait of the backend watches. It touches only the
// process's signal dispositions and its own pipe, nothing of SDL.
#pragma once

namespace krs {

// Catches the end signals the shell was not started with ignored; once per process.
void CatchEndSignals();
// The pipe's reading end, to wait on; -1 before CatchEndSignals.
int EndSignalFd();
// Whether an end signal arrived since the last call; empties the pipe.
bool EndSignalArrived();

}  // namespace krs
