#include "services/datadir.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "services/drives.h"

namespace krs {
namespace {

std::string RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : std::string();
}

std::string DriveVariable(char letter) {
  return std::string("KRSHELL_DRIVE_") + letter;
}

// The letter of the drive whose root is `dir`, else the first letter from D: that maps
// nothing (a mapping to a missing directory still counts as taken); 0 when none is free.
char DriveFor(const std::string& dir) {
  char free_letter = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const char* value = std::getenv(DriveVariable(letter).c_str());
    const bool mapped = value != nullptr && *value != '\0';
    if (mapped && RealPath(value) == dir) return letter;
    if (!mapped && letter >= 'D' && free_letter == 0) free_letter = letter;
  }
  return free_letter;
}

bool MakeDirectories(const std::string& dir) {
  for (std::size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    const std::string part = dir.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

}  // namespace

std::string DataDirectory() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/krshell";
  std::string home;
  if (const char* env = std::getenv("HOME"); env != nullptr && env[0] == '/') {
    home = env;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    home = pw->pw_dir;
  }
  if (home.empty()) return home;
  return home + "/.local/share/krshell";
}

bool EnterDataDirectory(std::string& error) {
  const std::string dir = DataDirectory();
  if (dir.empty()) {
    error = "krshell: no data directory: neither XDG_DATA_HOME nor HOME names a directory";
    return false;
  }
  if (!MakeDirectories(dir)) {
    error = "krshell: cannot create the data directory " + dir + ": " + std::strerror(errno);
    return false;
  }
  if (::chdir(dir.c_str()) != 0) {
    error = "krshell: cannot enter the data directory " + dir + ": " + std::strerror(errno);
    return false;
  }
  if (const char letter = DriveFor(RealPath(dir)); letter != 0) {
    ::setenv(DriveVariable(letter).c_str(), dir.c_str(), 1);
    ::setenv("KRSHELL_CURRENT", std::string(1, letter).c_str(), 1);
  }
  InitDrives();
  return true;
}

}  // namespace krs
