// The configuration file's reader over any text, with directories to name in a small tree:
// every problem is one printable line that names the file, and every drive it maps is a
// directory that exists.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "services/config.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path file = [] {
    std::filesystem::create_directories(FuzzDirectory() / "games" / "Sector9");
    return FuzzDirectory() / "krshell.conf";
  }();
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const krs::Configuration config = krs::ReadConfiguration(file.string());
  if (config.problems.size() > 21) __builtin_trap();  // 20, then how many more
  for (const std::string& problem : config.problems) {
    if (problem.rfind(file.string() + ":", 0) != 0) __builtin_trap();
    for (const char c : problem) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) __builtin_trap();
    }
  }
  for (const auto& drive : config.drives) {
    if (drive && (drive->line < 1 || !std::filesystem::is_directory(drive->directory)))
      __builtin_trap();
  }
  return 0;
}
