// krshell: the Korundelith menu shell in its SDL window.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "MOD/KRShell.h"
#include "apps/icon.h"
#include "services/command.h"
#include "services/datadir.h"
#include "services/display.h"
#include "services/options.h"
#include "services/sdl/sdl_backend.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: krshell [--help | --version]\n"
    "The Korundelith menu shell: a window, driven by the mouse, that lists your games and\n"
    "runs their utility programs. It takes no options; the game and program lists live in\n"
    "the directory it is started from.\n"
    "\n"
    "Environment:\n"
    "  COMSPEC            the command interpreter programs run through (a host path or a\n"
    "                     DOS path); krcmd beside krshell when it is not set\n"
    "  KRSHELL_DRIVE_<L>  maps drive <L>: to a host directory, e.g. KRSHELL_DRIVE_D=/srv/games\n";

// Set by the desktop entry: a launch from the menu starts in the home directory, so the
// shell keeps its lists in a data directory of its own. Programs it runs do not inherit it.
bool DesktopLaunch() {
  const char* value = std::getenv("KRSHELL_DESKTOP");
  const bool desktop = value != nullptr && std::string_view(value) == "1";
  ::unsetenv("KRSHELL_DESKTOP");
  return desktop;
}

// The icon as the window manager takes it, drawn before the shell's first screen clears it.
krs::Icon WindowIcon() {
  DrawIcon();
  krs::Icon icon{kIconSize, {}};
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      const krs::Rgb c =
          krs::CurrentPalette()[krs::Framebuffer()[static_cast<std::size_t>(y * krs::kWidth + x)]];
      for (const std::uint8_t v : {c.r, c.g, c.b}) icon.rgb.push_back(krs::To8Bit(v));
    }
  }
  return icon;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = krs::AnswerOptions(argc, argv, "krshell", kUsage)) return *status;
  if (argc > 1) return krs::UsageError(kUsage);
  if (DesktopLaunch()) {
    std::string error;
    if (!krs::EnterDataDirectory(error)) {
      (void)std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
  }
  std::string error;
  // A lost display ends the shell at once, skipping the unwinding that would end the run.
  auto window = krs::OpenSdlWindow(error, WindowIcon(), krs::EndRunningCommand);
  if (!window) {
    (void)std::fprintf(stderr, "krshell: cannot open its window: %s\n", error.c_str());
    return 1;
  }
  krs::UseBackend(std::move(window));
  const int status = KRShell();
  krs::UseBackend(nullptr);  // the window closes here, not among the exit handlers
  return status;
}
