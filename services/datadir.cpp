/*
 * Finds the user's directories from the XDG variables or the home directory and picks a drive
 * letter for the data directory. EnterDataDirectory ties this together: it creates and enters the
 * directory, exports its letter through environment variables, and only then has InitDrives
 * rebuild the drive map from them. A letter counts as taken when its variable holds a value or the
 * reserved set contains it.
 */
#include "services/datadir.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "services/ascii.h"
#include "services/drives.h"

namespace krs {
namespace {

// $<variable>/<leaf> when the variable holds an absolute path, else ~/<fallback>/<leaf>.
std::string BaseDirectory(const char* variable, const char* fallback, const char* leaf) {
  const char* xdg = std::getenv(variable);
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/" + leaf;
  const std::string home = HomeDirectory();
  if (home.empty()) return {};
  return home + "/" + fallback + "/" + leaf;
}

// Makes one level at a time, since mkdir creates only the last component: "/home/u/x" gives
// "/home", "/home/u", "/home/u/x". The search starts at 1 because the prefix before the leading
// slash is empty and mkdir would fail on it.
bool MakeDirectories(const std::string& dir) {
  for (std::size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    const std::string part = dir.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  // mkdir reports EEXIST for a plain file too, so the final path is checked here. errno is set by
  // hand because the caller prints it.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

// The letters the configuration file names, which no other directory gets.
std::bitset<kDrives> reserved;

// The directory a KRSHELL_DRIVE_<L> variable maps the drive to; empty when none does.
std::string MappedTo(int drive) {
  const char* value = std::getenv(DriveVariable(drive).c_str());
  return value != nullptr ? value : "";
}

}  // namespace

void ReserveDriveLetters(const std::bitset<kDrives>& letters) {
  reserved = letters;
}

char FreeDriveLetter() {
  for (int drive = kDriveC + 1; drive < kDrives; ++drive) {
    if (MappedTo(drive).empty() && !reserved.test(static_cast<std::size_t>(drive)))
      return DriveLetter(drive);
  }
  return 0;
}

std::string HomeDirectory() {
  if (const char* env = std::getenv("HOME"); env != nullptr && env[0] == '/') return env;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr)
    return pw->pw_dir;
  return {};
}

std::string DataDirectory() {
  return BaseDirectory("XDG_DATA_HOME", ".local/share", "krshell");
}

std::string ConfigurationPath() {
  return BaseDirectory("XDG_CONFIG_HOME", ".config", "krshell/krshell.conf");
}

char DataDriveLetter(const std::string& dir) {
  const std::string real = RealPath(dir);
  // An empty real path skips the loop: a variable naming a missing directory also resolves to
  // empty and would otherwise compare equal.
  for (int drive = 0; drive < kDrives && !real.empty(); ++drive) {
    const std::string mapped = MappedTo(drive);
    if (!mapped.empty() && RealPath(mapped) == real) return DriveLetter(drive);
  }
  return FreeDriveLetter();
}

bool EnterDataDirectory(std::string& error) {
  const std::string dir = DataDirectory();
  if (dir.empty()) {
    error = "krshell: no data directory: neither XDG_DATA_HOME nor HOME names a directory";
    return false;
  }
  if (!MakeDirectories(dir)) {
    error =
        "krshell: cannot create the data directory " + Visible(dir) + ": " + std::strerror(errno);
    return false;
  }
  if (::chdir(dir.c_str()) != 0) {
    error =
        "krshell: cannot enter the data directory " + Visible(dir) + ": " + std::strerror(errno);
    return false;
  }
  // InitDrives reads these variables and the working directory, so both must be in place before it
  // runs. Without a free letter no variable changes, and the directory stays entered.
  if (const char letter = DataDriveLetter(dir); letter != 0) {
    ::setenv(DriveVariable(DriveNumber(letter)).c_str(), dir.c_str(), 1);
    ::setenv("KRSHELL_CURRENT", std::string(1, letter).c_str(), 1);
  }
  InitDrives();
  return true;
}

}  // namespace krs
