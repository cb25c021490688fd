// krcmd's command-line parser and redirections over any line; any word it reads comes back
// the same when the shell composes it into a line again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "krcmd/interpreter.h"
#include "krcmd/quoting.h"
#include "services/command.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzDirectory();
  const std::string line(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto cmd = krcmd::Parse(line, error);
  if (!cmd) {
    if (error.empty()) __builtin_trap();  // a refusal always says why
    return 0;
  }
  for (const auto& word : cmd->words) {
    (void)krcmd::HostArgument(word);
    if (word.empty()) continue;  // an empty value puts nothing in a line
    const auto argument =
        krcmd::Parse("x " + krcmd::InterpreterLiteral(word, krcmd::LiteralPlace::Argument), error);
    if (!argument || argument->words != std::vector<std::string>{"x", word} ||
        !argument->output.empty() || !argument->input.empty())
      __builtin_trap();
    const auto command = krcmd::Parse(
        krcmd::InterpreterLiteral(word, krcmd::LiteralPlace::CommandWord) + " y", error);
    if (!command || command->words != std::vector<std::string>{word, "y"} ||
        !command->output.empty() || !command->input.empty())
      __builtin_trap();
  }
  return 0;
}
