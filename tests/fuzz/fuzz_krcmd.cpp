// krcmd's command-line parser and redirections over any line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "krcmd/interpreter.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzDirectory();
  const std::string line(reinterpret_cast<const char*>(data), size);
  std::string error;
  if (const auto cmd = krcmd::Parse(line, error)) {
    for (const auto& word : cmd->words) {
      if (word.find('"') != std::string::npos) __builtin_trap();  // quotes never survive
      (void)krcmd::HostArgument(word);
    }
  } else if (error.empty()) {
    __builtin_trap();  // a refusal always says why
  }
  return 0;
}
