// krdemo: sets up a demo start directory for `make run`: two sample games and two utility
// scripts wired in as programs, with the drive D: mapped to the directory. Nothing that
// exists already is overwritten.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "MOD/DataFile.h"
#include "services/drives.h"
#include "services/options.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUsage =
    "Usage: krdemo DIRECTORY\n"
    "Sets up DIRECTORY as a demo start directory for krshell (two games, two utility\n"
    "scripts wired in as programs, drive D: meant to be mapped to it). Nothing that exists\n"
    "already is overwritten.\n"
    "\n"
    "Options:\n"
    "  -h, --help     print this usage and exit\n"
    "  -V, --version  print the version and exit\n";

// Returns the exit status, so main can report and leave in one statement.
int Fail(const fs::path& path, const std::string& reason) {
  (void)std::fprintf(stderr, "krdemo: %s: %s\n", path.c_str(), reason.c_str());
  return 1;
}
int Fail(const fs::path& path, const std::error_code& error) {
  return Fail(path, error.message());
}

// Returns an empty error code both when the file was written and when it was there already, in
// which case its content and mode stay as they are.
std::error_code Script(const fs::path& path, const std::string& body) {
  std::error_code error;
  if (fs::exists(path, error) || error) return error;
  std::ofstream file(path);
  file << "#!/bin/sh\n" << body;
  // Closing first flushes the buffer, so that a write failing only then still shows in the
  // stream's state.
  file.close();
  if (!file || ::chmod(path.c_str(), 0755) != 0) return {errno, std::generic_category()};
  return {};
}

constexpr std::uint16_t kDriveD = 3;

}  // namespace

int main(int argc, char** argv) {
  krs::Arguments args;
  if (const auto status = krs::ParseArguments(argc, argv, {"krdemo", kUsage, {}, 1, 1}, args))
    return *status;
  const fs::path dir = args.operands[0];
  std::error_code error;
  for (const char* sub : {"games/sector9", "games/nova", "tools"}) {
    // The error is tested, not the result, because create_directories also returns false for a
    // directory that exists, and a second run must pass.
    if (fs::create_directories(dir / sub, error); error) return Fail(dir / sub, error);
  }
  // The report goes through Script too, so with its empty body it holds just the "#!/bin/sh" line.
  // player.sh turns off line mode so that dd returns after one key, then restores the terminal.
  const std::pair<fs::path, std::string> scripts[] = {
      {"games/sector9/turn12.rep", ""},
      {"tools/listdir.sh", "echo \"Files of the game in $1:\"\nls -l \"$1\"\n"},
      {"tools/player.sh",
       "echo \"You are player $1 in this game.\"\nprintf 'Press a key... '\n"
       "stty -icanon -echo 2>/dev/null; dd bs=1 count=1 >/dev/null 2>&1; stty icanon echo "
       "2>/dev/null\n"
       "echo\n"}};
  for (const auto& [name, body] : scripts) {
    if (error = Script(dir / name, body); error) return Fail(dir / name, error);
  }
  // The list files are looked up and saved relative to the current directory. This has to follow
  // the scripts: if dir is relative, dir / name would no longer lead to them. From here on dir
  // only serves the messages.
  if (fs::current_path(dir, error); error) return Fail(dir, error);
  if (!fs::exists(kGameFile, error)) {
    GameList games{};
    // Each slot starts blank, so the ones not set below are valid empty entries.
    games.fill(BlankGame());
    games[0] = GameType{Field<20>("Sector 9 West"), true, Field<2>("3"),
                        DirField("\\GAMES\\SECTOR9"), kDriveD};
    games[1] =
        GameType{Field<20>("Nova Prime"), true, Field<2>("11"), DirField("\\GAMES\\NOVA"), kDriveD};
    if (!GameDataSave(games)) return Fail(dir / kGameFile, "cannot save the list");
  }
  // Checked apart from the game list, so a directory that lacks just one of the two gets that one
  // and keeps the other.
  if (!fs::exists(kModuleFile, error)) {
    ModuleList programs{};
    programs.fill(BlankModule());
    programs[0] = ModuleType{Field<10>("List dir"), true,           kDriveD, DirField("\\TOOLS"),
                             Field<8>("LISTDIR"),   Field<20>("%D")};
    programs[1] = ModuleType{Field<10>("Player"), true,           kDriveD, DirField("\\TOOLS"),
                             Field<8>("PLAYER"),  Field<20>("%P")};
    if (!ModuleDataSave(programs)) return Fail(dir / kModuleFile, "cannot save the list");
  }
  return 0;
}
