// The word and number readers over any input, and the parsers from every position.
#include <cstddef>
#include <cstdint>
#include <fstream>

#include "services/streams.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzDirectory();
  const std::span<const char> text(reinterpret_cast<const char*>(data), size);
  // Only the first 64 positions are tried, which bounds the work on long inputs; an empty input
  // skips the loop.
  for (std::uint16_t start = 0; start < size && start < 64; ++start) {
    std::uint16_t pos = start, value = 0;
    bool ok = false;
    ParseCardinal(text, pos, value, ok);
    if (pos > size) __builtin_trap();
    // Back to the same start, so both parsers see the same text. A position equal to size is
    // allowed, one past it is not.
    pos = start;
    std::int16_t i = 0;
    ParseInteger(text, pos, i, ok);
    if (pos > size) __builtin_trap();
  }
  std::ofstream("numbers.txt", std::ios::binary)
      .write(text.data(), static_cast<std::streamsize>(size));
  OpenInputFile("numbers.txt");
  // The bound ends the loop even if the readers stop advancing.
  for (int round = 0; round < 64; ++round) {
    std::array<char, 5> small{};
    ReadWord(small);
    std::uint16_t value = 0;
    ReadCardinal(value);
    std::int16_t i = 0;
    ReadInteger(i);
    char ch = 0;
    ReadChar(ch);
    // The input may itself hold the kEndOfFile character, so it ends the loop only together with a
    // failed read.
    if (ch == kEndOfFile && !ReadOk()) break;
  }
  CloseInputFile();
  return 0;
}
