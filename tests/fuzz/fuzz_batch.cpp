// Reading a batch file: any bytes split into lines that end where they should, each line
// expanded with parameters and environment and parsed as a command, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "krcmd/interpreter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const std::vector<std::string> params = {"MAIN.BAT", "%1", "\"a b\"", "%%", ""};
  std::size_t pos = 0;
  std::string line;
  while (pos < text.size()) {
    const std::size_t before = pos;
    if (!krcmd::NextBatchLine(text, pos, line) || pos <= before || pos > text.size())
      __builtin_trap();
    if (line.find_first_of("\r\n") != std::string::npos) __builtin_trap();
    const std::string expanded = krcmd::ExpandParameters(line, params);
    std::string error;
    if (!krcmd::Parse(expanded, error) && error.empty()) __builtin_trap();
  }
  if (krcmd::NextBatchLine(text, pos, line)) __builtin_trap();
  return 0;
}
