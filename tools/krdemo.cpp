// krdemo: sets up a demo start directory for `make run`: two sample games and two utility
// scripts wired in as programs, with the drive D: mapped to the directory. Nothing that
// exists already is overwritten.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "MOD/DataFile.h"
#include "services/drives.h"

namespace {

namespace fs = std::filesystem;

void Script(const fs::path& path, const std::string& body) {
  if (fs::exists(path)) return;
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), 0755);
}

constexpr std::uint16_t kDriveD = 3;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    (void)std::fprintf(stderr, "usage: krdemo DIRECTORY\n");
    return 2;
  }
  const fs::path dir = argv[1];
  fs::create_directories(dir / "games" / "sector9");
  fs::create_directories(dir / "games" / "nova");
  fs::create_directories(dir / "tools");
  Script(dir / "games" / "sector9" / "turn12.rep", "");
  Script(dir / "tools" / "listdir.sh", "echo \"Files of the game in $1:\"\nls -l \"$1\"\n");
  Script(dir / "tools" / "player.sh",
         "echo \"You are player $1 in this game.\"\nprintf 'Press a key... '\n"
         "stty -icanon -echo 2>/dev/null; dd bs=1 count=1 >/dev/null 2>&1; stty icanon echo "
         "2>/dev/null\n"
         "echo\n");
  fs::current_path(dir);
  if (!fs::exists(kGameFile)) {
    GameList games{};
    games.fill(BlankGame());
    games[0] = GameType{Field<20>("Sector 9 West"), true, Field<2>("3"),
                        DirField("\\GAMES\\SECTOR9"), kDriveD};
    games[1] =
        GameType{Field<20>("Nova Prime"), true, Field<2>("11"), DirField("\\GAMES\\NOVA"), kDriveD};
    if (!GameDataSave(games)) return 1;
  }
  if (!fs::exists(kModuleFile)) {
    ModuleList programs{};
    programs.fill(BlankModule());
    programs[0] = ModuleType{Field<10>("List dir"), true,           kDriveD, DirField("\\TOOLS"),
                             Field<8>("LISTDIR"),   Field<20>("%D")};
    programs[1] = ModuleType{Field<10>("Player"), true,           kDriveD, DirField("\\TOOLS"),
                             Field<8>("PLAYER"),  Field<20>("%P")};
    if (!ModuleDataSave(programs)) return 1;
  }
  return 0;
}
