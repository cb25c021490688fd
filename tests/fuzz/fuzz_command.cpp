// Command lines composed from arbitrary program and game entries stay inside their buffer, and
// krcmd reads every one as the program field's words (split at its blanks) plus the arguments
// its template asks for, with no redirection, whatever the names hold. The template (the user's own
// syntax) is drawn from plain characters, quotes and placeholders.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "MOD/RunMod.h"
#include "krcmd/interpreter.h"
#include "krcmd/quoting.h"
#include "services/command.h"
#include "services/drives.h"

namespace {

std::string Composed(const ModuleType& module, const GameType& game) {
  CommandType command{};
  std::uint16_t len = 0;
  CreateCommand(module, game, command, len);
  if (static_cast<std::size_t>(len) + 1 > command.size()) __builtin_trap();
  return std::string(command.data(), static_cast<std::size_t>(len) + 1);
}

// The line as the command service hands it to krcmd: up to a NUL, at most 125 characters.
std::string Passed(const std::string& line) {
  return line.substr(0, std::min(line.find('\0'), krs::kMaxCommand));
}

krcmd::CommandLine Parsed(const std::string& line) {
  std::string error;
  const auto cmd = krcmd::Parse(line, error);
  if (!cmd || !cmd->input.empty() || !cmd->output.empty()) __builtin_trap();
  return *cmd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ModuleType module;
  GameType game;
  if (size < sizeof module.Prog + sizeof module.Var + sizeof game.Dir + sizeof game.Num + 2)
    return 0;
  std::memcpy(module.Prog.data(), data, module.Prog.size());
  data += module.Prog.size();
  // Template characters that cannot spell a placeholder's benign value below.
  static constexpr std::string_view kTemplate = "%DdPp\" x-\\^.=";
  for (std::size_t i = 0; i < module.Var.size(); ++i)
    module.Var[i] = kTemplate[data[i] % kTemplate.size()];
  data += module.Var.size();
  std::memcpy(game.Dir.data(), data, game.Dir.size());
  data += game.Dir.size();
  std::memcpy(game.Num.data(), data, game.Num.size());
  data += game.Num.size();
  game.Drive = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
  const std::string line = Composed(module, game);
  const krcmd::CommandLine got = Parsed(Passed(line));

  // The same template composed with benign values gives the shape the words must have: a
  // benign program word for each word of the program field.
  std::vector<std::string> prog_words;
  ModuleType plain_module = module;
  for (std::size_t i = 0; i < module.Prog.size(); ++i) {
    const bool blank = module.Prog[i] == ' ';
    if (!blank && (i == 0 || module.Prog[i - 1] == ' ')) prog_words.emplace_back();
    if (!blank) prog_words.back().push_back(module.Prog[i]);
    plain_module.Prog[i] = blank ? ' ' : 'Q';
  }
  GameType plain_game = game;
  plain_game.Drive = krs::kDriveC;
  plain_game.Dir.fill(' ');
  std::memcpy(plain_game.Dir.data(), "\\G", 3);
  std::string p;
  for (char c : game.Num) {
    if (c != ' ') p.push_back(c);
  }
  plain_game.Num = {p.empty() ? ' ' : '3', ' '};
  const krcmd::CommandLine shape = Parsed(Composed(plain_module, plain_game));

  std::string dir(game.Dir.data(), game.Dir.size());
  dir = dir.substr(0, dir.find('\0'));
  dir.erase(dir.find_last_not_of(' ') + 1);
  const std::string d = std::string{krs::ShownDrive(game.Drive), ':'} + dir;
  std::vector<std::string> want;
  for (std::size_t w = 0; w < shape.words.size(); ++w) {
    const std::string& word = shape.words[w];
    if (w < prog_words.size()) {
      want.push_back(prog_words[w]);
      continue;
    }
    std::string out;
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (word.compare(i, 4, "C:\\G") == 0) {
        out += d;
        i += 3;
      } else if (word[i] == '3') {
        out += p;
      } else {
        out.push_back(word[i]);
      }
    }
    want.push_back(out);
  }
  if (Passed(line) == line) {
    if (got.words != want) __builtin_trap();
  } else if (got.words.size() > want.size()) {
    __builtin_trap();  // a cut line never has more words than the whole one
  }
  return 0;
}
