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
#include "services/options.h"
#include "tools/demo.h"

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

int Fail(const fs::path& path, const std::string& reason) {
  (void)std::fprintf(stderr, "krdemo: %s: %s\n", path.c_str(), reason.c_str());
  return 1;
}
int Fail(const fs::path& path, const std::error_code& error) {
  return Fail(path, error.message());
}

// Writes a file that is not there yet, as a program (0755) or as data (0644), whatever the
// umask.
std::error_code Write(const fs::path& path, const std::string& text, mode_t mode) {
  std::error_code error;
  // For a path that exists, error is clear, so this early return reports success and leaves the
  // file's text and mode alone; a failed lookup returns its error.
  if (fs::exists(path, error) || error) return error;
  std::ofstream file(path);
  file << text;
  // Closing flushes the buffered text, so the stream test that follows also catches a write that
  // fails only then.
  file.close();
  if (!file || ::chmod(path.c_str(), mode) != 0) return {errno, std::generic_category()};
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  krs::Arguments args;
  if (const auto status = krs::ParseArguments(argc, argv, {"krdemo", kUsage, {}, 1, 1}, args))
    return *status;
  const fs::path dir = args.operands[0];
  std::error_code error;
  for (const char* sub : {"games/sector9", "games/nova", "tools"}) {
    // An existing directory makes the call return false without an error, so only error is tested
    // and a second run passes. Missing parents, dir included, are created too.
    if (fs::create_directories(dir / sub, error); error) return Fail(dir / sub, error);
  }
  // These paths must agree with tools/demo.h: tools/listdir.sh here is LISTDIR in \TOOLS there.
  const struct {
    fs::path name;
    std::string text;
    mode_t mode;
  } files[] = {
      {"games/sector9/turn12.rep", "Sector 9 West, turn 12: no news for player 3.\n", 0644},
      {"tools/listdir.sh", "#!/bin/sh\necho \"Files of the game in $1:\"\nls -l \"$1\"\n", 0755},
      {"tools/player.sh",
       "#!/bin/sh\necho \"You are player $1 in this game.\"\nprintf 'Press a key... '\n"
       "stty -icanon -echo 2>/dev/null; dd bs=1 count=1 >/dev/null 2>&1; stty icanon echo "
       "2>/dev/null\n"
       "echo\n",
       0755}};
  for (const auto& [name, text, mode] : files) {
    if (error = Write(dir / name, text, mode); error) return Fail(dir / name, error);
  }
  // The savers below take no directory, so the process moves into dir first. This has to follow
  // the loops above: with a relative dir such as demo, dir / name would afterwards mean
  // demo/demo/name.
  if (fs::current_path(dir, error); error) return Fail(dir, error);
  // The two lists are checked separately, so a deleted one is saved anew while the other keeps its
  // contents.
  if (!fs::exists(kGameFile, error) && !GameDataSave(DemoGames()))
    return Fail(dir / kGameFile, "cannot save the list");
  if (!fs::exists(kModuleFile, error) && !ModuleDataSave(DemoPrograms()))
    return Fail(dir / kModuleFile, "cannot save the list");
  return 0;
}
