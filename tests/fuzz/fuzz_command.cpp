// Command lines composed from arbitrary program and game entries stay inside their buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "MOD/RunMod.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ModuleType module;
  GameType game;
  if (size < sizeof module.Prog + sizeof module.Var + sizeof game.Dir + sizeof game.Num + 2)
    return 0;
  std::memcpy(module.Prog.data(), data, module.Prog.size());
  data += module.Prog.size();
  std::memcpy(module.Var.data(), data, module.Var.size());
  data += module.Var.size();
  std::memcpy(game.Dir.data(), data, game.Dir.size());
  data += game.Dir.size();
  std::memcpy(game.Num.data(), data, game.Num.size());
  data += game.Num.size();
  game.Drive = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
  CommandType command{};
  std::uint16_t len = 0;
  CreateCommand(module, game, command, len);
  if (static_cast<std::size_t>(len) + 1 > command.size()) __builtin_trap();
  return 0;
}
