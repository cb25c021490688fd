// krshell: the Korundelith menu shell in its SDL window.
#include <cstdio>
#include <string>

#include "MOD/KRShell.h"
#include "services/display.h"
#include "services/sdl/sdl_backend.h"

int main() {
  std::string error;
  auto window = krs::OpenSdlWindow(error);
  if (!window) {
    (void)std::fprintf(stderr, "krshell: cannot open its window: %s\n", error.c_str());
    return 1;
  }
  krs::UseBackend(std::move(window));
  const int status = KRShell();
  krs::UseBackend(nullptr);  // the window closes here, not among the exit handlers
  return status;
}
