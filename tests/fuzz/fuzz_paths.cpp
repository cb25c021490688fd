// The DOS path resolver, directory changes, searches and wildcards over any text, inside a
// small tree of mixed-case names.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "services/drives.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool tree = [] {
    std::filesystem::create_directories(FuzzDirectory() / "Games" / "Sector9");
    std::filesystem::create_directories(FuzzDirectory() / "tools");
    return true;
  }();
  (void)tree;
  const std::string text(reinterpret_cast<const char*>(data), size);
  SelectDrive(3);
  ChangeDirectory("\\");
  const auto resolved = krs::ResolveDosPath(text);
  if (resolved && resolved->host.rfind(FuzzDirectory().string(), 0) != 0 && resolved->drive == 3) {
    __builtin_trap();  // a path on D: never leaves D:'s root
  }
  ChangeDirectory(text);
  if (krs::DosDirectory(3).size() > 4096) __builtin_trap();
  DirectoryEntry entry;
  FindFirstEntry(text, AttributeBit(FileAttribute::Directory), entry);
  const std::size_t cut = text.find('\n');
  if (cut != std::string::npos) krs::WildcardMatch(text.substr(0, cut), text.substr(cut + 1));
  return 0;
}
