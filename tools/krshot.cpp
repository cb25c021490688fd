// krshot: draws one of the shell's screens on the null backend with the demo's lists (those
// `make run` starts with) and writes it as a PNG, for the README and the desktop icon.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "MOD/Menu.h"
#include "apps/icon.h"
#include "services/headless/null_backend.h"
#include "services/options.h"
#include "tools/demo.h"
#include "tools/png.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: krshot OUT.png [main|setup|programs|icon [48|64|128|256]]\n"
    "Draws one of krshell's screens (the main screen by default) with the lists of the demo\n"
    "that `make run` sets up, or its desktop icon (64 pixels by default), on the headless\n"
    "backend and writes it as a PNG.\n"
    "\n"
    "Options:\n"
    "  -h, --help     print this usage and exit\n"
    "  -V, --version  print the version and exit\n";

// The icon at `size` pixels: 48 and 64 as drawn, larger sizes the 64 pixel design enlarged
// in whole pixels, sharp as the shell's window shows its screens.
std::unique_ptr<krs::Pixels> Icon(int size) {
  // With a 64 pixel design, 48 gives design 48 and factor 1, and 256 gives design 64 and factor 4.
  // Sizes above the design must be whole multiples of it, or the division would drop the
  // remainder.
  const int design = size < kIconSize ? size : kIconSize;
  const int factor = size / design;
  DrawIcon(design);
  auto icon = std::make_unique<krs::Pixels>();
  // Each target pixel takes the source pixel at its coordinates divided by the factor: at factor
  // 2, (5, 3) comes from (2, 1). The copy keeps the framebuffer's row length, so SavePng can read
  // either.
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      (*icon)[static_cast<std::size_t>(y * krs::kWidth + x)] =
          krs::Framebuffer()[static_cast<std::size_t>(y / factor * krs::kWidth + x / factor)];
    }
  }
  return icon;
}

}  // namespace

int main(int argc, char** argv) {
  krs::Arguments args;
  if (const auto status = krs::ParseArguments(argc, argv, {"krshot", kUsage, {}, 1, 3}, args))
    return *status;
  const std::string& out = args.operands[0];
  const std::string screen = args.operands.size() > 1 ? args.operands[1] : "main";
  if (screen != "main" && screen != "setup" && screen != "programs" && screen != "icon") {
    (void)std::fprintf(stderr, "krshot: no screen '%s' (main, setup, programs or icon)\n",
                       screen.c_str());
    return 2;
  }
  const std::string size = args.operands.size() > 2 ? args.operands[2] : "64";
  if ((screen != "icon" && args.operands.size() > 2) ||
      (size != "48" && size != "64" && size != "128" && size != "256")) {
    (void)std::fprintf(stderr, "krshot: no icon size '%s' (48, 64, 128 or 256, for icon only)\n",
                       size.c_str());
    return 2;
  }
  krs::UseBackend(std::make_unique<krs::NullBackend>());
  krs::Area area;
  std::unique_ptr<krs::Pixels> icon;
  if (screen == "icon") {
    icon = Icon(std::stoi(size));
    area = krs::Area{0, 0, std::stoi(size), std::stoi(size)};
  } else if (screen == "setup") {
    SetupMenu(9, 1, 8, 10, SetPixels);
  } else if (screen == "programs") {
    ModuleMenu(DemoPrograms(), 9, 1, 8, 10, 2, SetPixels);
  } else {
    MainMenu(9, 1, 8, 2, 10, SetPixels, DemoGames());
  }
  if (!krs::SavePng(out, icon ? *icon : krs::Framebuffer(), krs::CurrentPalette(), {}, area)) {
    (void)std::fprintf(stderr, "krshot: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
