// krshot: draws one of the shell's screens on the null backend with sample lists and
// writes it as a PNG, for the README and the desktop icon.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "MOD/Menu.h"
#include "apps/icon.h"
#include "services/headless/null_backend.h"
#include "services/options.h"
#include "tools/png.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: krshot OUT.png [main|setup|programs|icon]\n"
    "Draws one of krshell's screens (the main screen by default) with sample lists, or its\n"
    "desktop icon, on the headless backend and writes it as a PNG.\n"
    "\n"
    "Options:\n"
    "  -h, --help     print this usage and exit\n"
    "  -V, --version  print the version and exit\n";

GameList SampleGames() {
  GameList games{};
  const char* names[] = {"Sector 9 West", "Nova Prime", "Old Campaign", "", "", "", "", "", "", ""};
  for (std::size_t i = 0; i < games.size(); ++i) {
    games[i].Name = Field<20>(names[i]);
    games[i].Ready = i < 2;
  }
  return games;
}

ModuleList SamplePrograms() {
  ModuleList programs{};
  const char* names[] = {"Report", "Roster", "Turn log", "Maps"};
  for (std::size_t i = 0; i < programs.size(); ++i) {
    programs[i].Name = Field<10>(i < 4 ? names[i] : "");
    programs[i].Ready = i < 3;
  }
  return programs;
}

}  // namespace

int main(int argc, char** argv) {
  krs::Arguments args;
  if (const auto status = krs::ParseArguments(argc, argv, {"krshot", kUsage, {}, 1, 2}, args))
    return *status;
  const std::string& out = args.operands[0];
  const std::string screen = args.operands.size() > 1 ? args.operands[1] : "main";
  if (screen != "main" && screen != "setup" && screen != "programs" && screen != "icon") {
    (void)std::fprintf(stderr, "krshot: no screen '%s' (main, setup, programs or icon)\n",
                       screen.c_str());
    return 2;
  }
  krs::UseBackend(std::make_unique<krs::NullBackend>());
  krs::Area area;
  if (screen == "icon") {
    DrawIcon();
    area = krs::Area{0, 0, kIconSize, kIconSize};
  } else if (screen == "setup") {
    SetupMenu(9, 1, 8, 10, SetPixels);
  } else if (screen == "programs") {
    ModuleMenu(SamplePrograms(), 9, 1, 8, 10, 2, SetPixels);
  } else {
    MainMenu(9, 1, 8, 2, 10, SetPixels, SampleGames());
  }
  if (!krs::SavePng(out, krs::Framebuffer(), krs::CurrentPalette(), {}, area)) {
    (void)std::fprintf(stderr, "krshot: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
