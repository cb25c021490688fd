// Fixtures shared by the tests: temporary directories, environment and working directory
// that put themselves back, and whole-file reads and writes.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "services/drives.h"

namespace krtest {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, the same as an empty file.
inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces what the file held; the stream closes on return, so the bytes are there for whoever
// reads next.
inline void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// An executable shell script.
inline void WriteScript(const fs::path& path, const std::string& body) {
  WriteFile(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "krtest-XXXXXX").string();
    // mkdtemp writes the unique name over the X's in place, so it needs a mutable buffer.
    path_ = ::mkdtemp(pattern.data());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    // A test may have taken rights away from the directory, and without them remove_all could not
    // empty it. Errors go to ec, as a destructor must not throw.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    // Copied at once, since setenv may invalidate the pointer. A variable that was not set leaves
    // old_ empty, so the destructor unsets it instead of setting an empty value.
    if (const char* old = ::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class InDirectory {
 public:
  explicit InDirectory(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;
  ~InDirectory() {
    std::error_code ec;
    fs::current_path(old_, ec);
    krs::InitDrives();
  }

 private:
  fs::path old_;
};

// A start directory of its own, mapped as drive D:, with the bundled interpreter as COMSPEC.
struct StartDirectory {
  // Member order matters: the directory exists before the others use its path, and destruction in
  // reverse leaves it before it is removed.
  TempDir dir;
  ScopedEnv drive_d{"KRSHELL_DRIVE_D", dir.path().string()};
  ScopedEnv comspec{"COMSPEC", std::string(KRCMD_PATH)};
  InDirectory cwd{dir.path()};
  StartDirectory() { krs::InitDrives(); }
  fs::path operator/(const std::string& name) const { return dir / name; }
};

// Ends the test process when the scope outlives its time, so that a hang fails the test
// instead of stopping the run.
class Deadline {
 public:
  // A process has one alarm, so a second Deadline inside the first would replace it, and its end
  // would cancel both.
  explicit Deadline(unsigned seconds = 20) { ::alarm(seconds); }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  ~Deadline() { ::alarm(0); }
};

// List file lines put together by hand from the column tables of the file format.
inline std::string Pad(std::string s, std::size_t n, char fill = ' ') {
  // Cuts as well as fills: "ABCDEFGHIJ" padded to 8 gives "ABCDEFGH".
  s.resize(n, fill);
  return s;
}

// Drive and num are not padded, so callers pass two characters each, for a line of
// 20+1+2+1+40+1+2+1+1+3 = 72 bytes. A NUL follows dir, then blanks up to 40; a dir of 40
// characters or more loses the NUL.
inline std::string GameLine(const std::string& name, const std::string& drive,
                            const std::string& dir, const std::string& num, char ready) {
  return Pad(name, 20) + " " + drive + " " + Pad(dir + std::string(1, '\0'), 40) + " " + num + " " +
         ready + " \r\n";
}

inline std::string EmptyGameLines(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += GameLine("", " 0", "", "  ", '0');
  return out;
}

// Built like GameLine, drive again being two characters: 10+1+2+1+40+1+8+1+20+1+1+3 = 89 bytes.
inline std::string ModuleLine(const std::string& name, const std::string& drive,
                              const std::string& dir, const std::string& prog,
                              const std::string& var, char ready) {
  return Pad(name, 10) + " " + drive + " " + Pad(dir + std::string(1, '\0'), 40) + " " +
         Pad(prog, 8) + " " + Pad(var, 20) + " " + ready + " \r\n";
}

inline std::string EmptyModuleLines(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += ModuleLine("", " 0", "", "", "", '0');
  return out;
}

// Takes all N characters, trailing blanks and NULs included, where a C string would stop at the
// first NUL.
template <std::size_t N>
std::string S(const std::array<char, N>& a) {
  return std::string(a.data(), N);
}

}  // namespace krtest
