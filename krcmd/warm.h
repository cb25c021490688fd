// krcmd kept started for the shell (services/warm_start.h): with KRSHELL_WARM naming its
// socket, it forks a copy of itself for each request, which becomes what an exec of krcmd
// with the request's arguments, environment, terminal and directory would have been.
#pragma once

#include "services/fd.h"

namespace krcmd {

// Serves requests until the shell's socket closes; `run` is what each copy runs, krcmd's main.
// argc and argv are the kept one's own: the process list shows their memory.
int ServeWarmStarts(krs::Fd socket, int (*run)(int, char**), int argc, char** argv);

}  // namespace krcmd
