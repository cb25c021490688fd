// Any bytes as the two list files: loading never fails, and what is saved loads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "MOD/DataFile.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before a loader opens it.
void Write(const char* name, const std::uint8_t* data, std::size_t size) {
  std::ofstream(name, std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

bool Same(const GameType& a, const GameType& b) {
  return a.Name == b.Name && a.Ready == b.Ready && a.Num == b.Num && a.Dir == b.Dir &&
         a.Drive == b.Drive;
}

bool Same(const ModuleType& a, const ModuleType& b) {
  return a.Name == b.Name && a.Ready == b.Ready && a.Drive == b.Drive && a.Dir == b.Dir &&
         a.Prog == b.Prog && a.Var == b.Var;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // This makes the scratch directory current and sets up the drives, so it comes before the first
  // write.
  FuzzDirectory();
  // An odd size gives the extra byte to the programs: of 5 bytes, 2 go to the games and 3 to the
  // modules.
  const std::size_t half = size / 2;
  Write(kGameFile, data, half);
  Write(kModuleFile, data + half, size - half);
  GameList games{}, games_again{};
  ModuleList modules{}, modules_again{};
  GameDataInit(games);
  ModuleDataInit(modules);
  if (!GameDataSave(games) || !ModuleDataSave(modules)) std::abort();
  // The second load reads what the save wrote over the raw bytes. It is compared with the first
  // load, not with the input, which need not be in the form a save writes.
  GameDataInit(games_again);
  ModuleDataInit(modules_again);
  for (std::size_t i = 0; i < games.size(); ++i) {
    if (!Same(games[i], games_again[i])) std::abort();
  }
  for (std::size_t i = 0; i < modules.size(); ++i) {
    if (!Same(modules[i], modules_again[i])) std::abort();
  }
  return 0;
}
