// A scratch start directory for the fuzz targets, on tmpfs where there is one, so that the
// atomic save's flush costs little.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "services/drives.h"

inline const std::filesystem::path& FuzzDirectory() {
  static const std::filesystem::path dir = [] {
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                           ? "/dev/shm"
                                           : std::filesystem::temp_directory_path();
    std::string pattern = (base / "krfuzz-XXXXXX").string();
    std::filesystem::path made = ::mkdtemp(pattern.data());
    ::setenv("KRSHELL_DRIVE_D", made.c_str(), 1);
    std::filesystem::current_path(made);
    krs::InitDrives();
    return made;
  }();
  return dir;
}
