// krshell: the Korundelith menu shell in its SDL window.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "MOD/KRShell.h"
#include "apps/icon.h"
#include "services/ascii.h"
#include "services/command.h"
#include "services/config.h"
#include "services/datadir.h"
#include "services/display.h"
#include "services/machine_keeper.h"
#include "services/options.h"
#include "services/sdl/sdl_backend.h"
#include "services/warm_start.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: krshell [OPTION]\n"
    "The Korundelith menu shell: a window, driven by the mouse, that lists your games and\n"
    "runs their utility programs. The game and program lists live in the directory it is\n"
    "started from (after a launch from the desktop menu, in its data directory).\n"
    "\n"
    "Options:\n"
    "  -h, --help         print this usage and exit\n"
    "  -V, --version      print the version and exit\n"
    "      --drives       print the drive table and the configuration file's path, and exit\n"
    "\n"
    "Configuration file: $XDG_CONFIG_HOME/krshell/krshell.conf (by default\n"
    "~/.config/krshell/krshell.conf), a [drives] section of lines \"D = /host/directory\".\n"
    "\n"
    "Environment:\n"
    "  COMSPEC            the command interpreter programs run through (a host path or a\n"
    "                     DOS path); krcmd beside krshell when it is not set\n"
    "  KRSHELL_DRIVE_<L>  maps drive <L>: to a host directory, e.g. KRSHELL_DRIVE_D=/srv/games,\n"
    "                     over the configuration file's line for <L>\n";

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

// --drives: the drives this launch maps and where each comes from. A launch from the
// desktop menu adds its data directory; one from a terminal says where that would go.
int PrintDrives(std::vector<krs::DriveRow> rows, const krs::Configuration& config, bool desktop) {
  const std::string data = krs::DataDirectory();
  const char letter = data.empty() ? 0 : krs::DataDriveLetter(data);
  const int drive = krs::DriveNumber(letter);
  const bool mapped =
      std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return r.drive == drive; });
  if (desktop && letter != 0 && !mapped) {
    rows.push_back(krs::DriveRow{drive, data, krs::DriveRow::Origin::DataDirectory, 0, {}});
    std::sort(rows.begin(), rows.end(),
              [](const auto& a, const auto& b) { return a.drive < b.drive; });
  }
  std::string table = krs::DriveTable(rows, config);
  if (!desktop && letter != 0 && !mapped)
    table += std::string("A launch from the desktop menu maps ") + letter +
             ": to its data directory " + krs::Visible(data) + ".\n";
  (void)std::fwrite(table.data(), 1, table.size(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  static constexpr std::array<krs::ProgramOption, 1> kOptions = {{{"drives"}}};
  krs::Arguments args;
  if (const auto status =
          krs::ParseArguments(argc, argv, {"krshell", kUsage, kOptions, 0, 0}, args))
    return *status;
  const bool desktop = DesktopLaunch();
  const krs::Configuration config = krs::ReadConfiguration(krs::ConfigurationPath());
  for (const auto& problem : config.problems) (void)std::fprintf(stderr, "%s\n", problem.c_str());
  krs::ReserveDriveLetters(config.named);
  std::vector<krs::DriveRow> rows = krs::DriveRows(config);  // before the export below
  // krcmd and the programs see the configuration's drives as the environment's.
  krs::ExportConfiguredDrives(config);
  if (args.Has("drives")) return PrintDrives(std::move(rows), config, desktop);
  if (desktop) {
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
  // The interpreter kept started and the session's DOS machine, both once the first screen is
  // up.
  const krs::WarmStart warm;
  const krs::MachineKeeper keeper;
  // Standard error goes nowhere a desktop user sees: the window shows the problems too.
  const int status = KRShell(desktop ? config.problems : std::vector<std::string>{});
  krs::UseBackend(nullptr);  // the window closes here, not among the exit handlers
  return status;
}
