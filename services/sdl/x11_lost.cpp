#include "services/sdl/x11_lost.h"

#include <X11/Xlib.h>
#include <unistd.h>

namespace krs {
namespace {

// Xlib's handler takes no data of its own.
void (*lost_hook)() = nullptr;

int DisplayLost(Display* /*display*/) {
  EndForLostDisplay();
}

}  // namespace

void EndForLostDisplay() {
  constexpr char kMessage[] = "krshell: lost the connection to the display\n";
  (void)::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  if (lost_hook != nullptr) lost_hook();
  ::_exit(1);
}

void EndWhenDisplayIsLost(void (*last_words)()) {
  lost_hook = last_words;
  XSetIOErrorHandler(&DisplayLost);
}

}  // namespace krs
