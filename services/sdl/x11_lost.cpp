#include "services/sdl/x11_lost.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include "services/command.h"

namespace krs {
namespace {

int DisplayLost(Display* /*display*/) {
  constexpr char kMessage[] = "krshell: lost the connection to the display\n";
  (void)::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  EndRunningCommand();
  ::_exit(1);
}

}  // namespace

void EndWhenDisplayIsLost() {
  XSetIOErrorHandler(&DisplayLost);
}

}  // namespace krs
