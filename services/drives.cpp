/*
 * Maps DOS drives and paths onto host directories and keeps a current directory for each drive.
 * All of it works on one table, which InitDrives builds from the environment and the working
 * directory; EnsureDrives builds it on first use. Locate turns a DOS path into a drive and
 * host-spelled components, and path resolution, directory changes and directory creation build on
 * it. The process's working directory follows the current drive, which lets a bare search pattern
 * be looked up in ".". DriveVariables hands the state on in the form InitDrives reads back.
 */
#include "services/drives.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include "services/ascii.h"

namespace krs {
namespace {

using Components = std::vector<std::string>;

struct Drive {
  std::string root;  // host directory, no trailing slash ("" for "/")
  // Components below the root in the host's spelling; empty means the drive's root.
  Components current;
  bool exists = false;
};

struct DriveTable {
  std::array<Drive, kDrives> drives;
  int current = kDriveC;
  bool ready = false;
};

DriveTable table;

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Relies on roots having no trailing slash: root "" with "srv" and "a" gives "/srv/a", and root ""
// alone gives "/".
std::string Join(const std::string& root, const Components& parts) {
  std::string path = root;
  for (const auto& p : parts) path += "/" + p;
  return path.empty() ? "/" : path;
}

// Both slashes separate, and empty components vanish, so "\A\\B\" gives "A" and "B". A leading
// slash leaves no trace; callers must test for it first.
Components Split(std::string_view path) {
  Components parts;
  std::string part;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

std::vector<std::string> ListDirectory(const std::string& dir) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), &::closedir);
  if (!d) return names;
  while (dirent* e = ::readdir(d.get())) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  // readdir gives no fixed order; sorting makes the case-insensitive choice in FindName and the
  // first match in FindFirstEntry repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

// The host name in `dir` for a DOS component: the exact name, else its lower-case form (which
// wins over other cases), else any name that differs only in case.
std::optional<std::string> FindName(const std::string& dir, const std::string& name) {
  struct stat st {};
  // lstat, not stat, so a symbolic link counts as present even when its target is missing.
  if (::lstat((dir + "/" + name).c_str(), &st) == 0) return name;
  const std::string lower = Lower(name);
  if (::lstat((dir + "/" + lower).c_str(), &st) == 0) return lower;
  // With "README" and "Readme" on disk, "ReadMe" gives "README", the first in byte order.
  for (const auto& candidate : ListDirectory(dir)) {
    if (EqualsIgnoringCase(candidate, name)) return candidate;
  }
  return std::nullopt;
}

std::string_view Trim(std::string_view path) {
  // Callers may pass fixed-size fields, so the path ends at the first NUL and trailing spaces are
  // dropped. A host name that really ends in a space therefore cannot be named last in a path.
  path = path.substr(0, path.find('\0'));
  while (!path.empty() && path.back() == ' ') path.remove_suffix(1);
  return path;
}

// A path need not exist to have a location: found components carry the host's spelling, the others
// stay as typed, and `exists` tells whether all were found.
struct Location {
  int drive;
  Components parts;
  bool exists;
};

std::string DirectoryVariable(int drive) {
  return std::string("KRSHELL_DIR_") + DriveLetter(drive);
}

void EnsureDrives() {
  if (!table.ready) InitDrives();
}

}  // namespace

std::string DriveVariable(int drive) {
  return std::string("KRSHELL_DRIVE_") + DriveLetter(drive);
}

std::string RealPath(const std::string& path) {
  // With a null buffer realpath allocates the result with malloc, hence free as the deleter.
  // Failure, such as a missing path, gives an empty string.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : std::string();
}

int DriveNumber(char letter) {
  const char c = Upper(letter);
  return c >= 'A' && c <= 'Z' ? c - 'A' : -1;
}

std::optional<int> DriveOf(std::string_view path) {
  if (path.size() < 2 || path[1] != ':' || DriveNumber(path[0]) < 0) return std::nullopt;
  return DriveNumber(path[0]);
}

namespace {

std::optional<Location> Locate(std::string_view path) {
  EnsureDrives();
  DriveTable& t = table;
  path = Trim(path);
  int drive = t.current;
  if (const auto named = DriveOf(path)) {
    drive = *named;
    path.remove_prefix(2);
  }
  if (!DriveExists(drive)) return std::nullopt;
  const Drive& d = t.drives[static_cast<std::size_t>(drive)];
  const bool absolute = !path.empty() && (path[0] == '\\' || path[0] == '/');
  // A path without a leading slash starts from that drive's own current directory, even after a
  // drive letter: "D:X" is relative, "D:\X" is not.
  Location loc{drive, absolute ? Components{} : d.current, true};
  for (const auto& part : Split(path)) {
    if (part == ".") continue;
    if (part == "..") {
      // Works on the components alone, and at the root ".." is ignored, so it cannot climb above
      // the drive. With D: currently in a\b, "D:..\GAMES" becomes a\GAMES, or a\games if that is
      // the host's spelling.
      if (!loc.parts.empty()) loc.parts.pop_back();
      continue;
    }
    // Once a component is missing, the rest are no longer looked up and stay as typed.
    const auto found = loc.exists ? FindName(Join(d.root, loc.parts), part) : std::nullopt;
    if (!found) loc.exists = false;
    loc.parts.push_back(found.value_or(part));
  }
  return loc;
}

void EnterCurrent() {
  DriveTable& t = table;
  const Drive& d = t.drives[static_cast<std::size_t>(t.current)];
  (void)::chdir(Join(d.root, d.current).c_str());
}

// Packs DOS's 16-bit fields from local time. The date is years since 1980, month and day: 15 March
// 2024 is 44 << 9 | 3 << 5 | 15 = 22639, and earlier years count as 1980. The time halves the
// seconds: 13:45:30 is 13 << 11 | 45 << 5 | 15 = 28079.
std::uint16_t DosTime(std::time_t when, bool date) {
  std::tm tm{};
  ::localtime_r(&when, &tm);
  if (date)
    return static_cast<std::uint16_t>(((std::max(tm.tm_year - 80, 0)) << 9) |
                                      ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  return static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

}  // namespace

void InitDrives() {
  DriveTable& t = table;
  // Starts from an empty table, so a repeated call forgets drives whose variables have gone and
  // all remembered directories.
  t = DriveTable{};
  t.ready = true;
  for (int i = 0; i < kDrives; ++i) {
    const char* value = std::getenv(DriveVariable(i).c_str());
    if (value == nullptr || *value == '\0') {
      if (i == kDriveC) t.drives[kDriveC] = Drive{"", {}, true};  // by default the host's root
      continue;
    }
    std::string root = RealPath(value);
    // A variable that names no directory leaves its drive absent; for C: the host's root does not
    // step in then.
    if (root.empty() || !IsDirectory(root)) continue;
    // Keeps Join and the prefix test below from producing "//".
    if (root == "/") root.clear();
    t.drives[static_cast<std::size_t>(i)] = Drive{root, {}, true};
  }
  // The working directory sets the current directory of every drive that contains it; the
  // current drive is the one with the longest root, or the one the parent named.
  std::array<char, PATH_MAX> buf{};
  const std::string cwd = ::getcwd(buf.data(), buf.size()) ? RealPath(buf.data()) : "/";
  const char* named = std::getenv("KRSHELL_CURRENT");
  // An empty value yields -1 through its terminating NUL, which matches no drive.
  const int preferred = named != nullptr ? DriveNumber(named[0]) : -1;
  int chosen = kDriveC;
  std::size_t best = 0;
  bool chose_preferred = false;
  for (int i = 0; i < kDrives; ++i) {
    Drive& d = t.drives[static_cast<std::size_t>(i)];
    if (!d.exists) continue;
    // The added slash keeps /srv/game from containing /srv/games. With root "" the prefix is "/",
    // which every absolute path has.
    if (cwd != d.root && cwd.rfind(d.root + "/", 0) != 0) continue;
    d.current = Split(cwd.substr(d.root.size()));
    if (i == preferred) {
      chosen = i;
      chose_preferred = true;
    } else if (!chose_preferred && d.root.size() > best) {
      chosen = i;
      best = d.root.size();
    }
  }
  t.current = chosen;
  // The parent's current directories of the other drives, where they still exist.
  for (int i = 0; i < kDrives; ++i) {
    Drive& d = t.drives[static_cast<std::size_t>(i)];
    const char* dir = std::getenv(DirectoryVariable(i).c_str());
    // The chosen drive is skipped because its directory must stay the one the process is really
    // in.
    if (i == chosen || !d.exists || dir == nullptr) continue;
    const Components parts = Split(dir);
    // Dot components are refused since Join would pass them to the host, where ".." could lead out
    // of the drive's root.
    const bool inside = std::none_of(parts.begin(), parts.end(),
                                     [](const std::string& p) { return p == "." || p == ".."; });
    if (inside && IsDirectory(Join(d.root, parts))) d.current = parts;
  }
}

// Gives the current drive and each existing drive's directory as environment pairs, so that a
// program started with them can rebuild the same state in InitDrives.
std::vector<std::pair<std::string, std::string>> DriveVariables() {
  EnsureDrives();
  const DriveTable& t = table;
  std::vector<std::pair<std::string, std::string>> vars = {
      {"KRSHELL_CURRENT", std::string(1, DriveLetter(t.current))}};
  for (int i = 0; i < kDrives; ++i) {
    if (t.drives[static_cast<std::size_t>(i)].exists)
      vars.emplace_back(DirectoryVariable(i), DosDirectory(i));
  }
  return vars;
}

bool DriveExists(int drive) {
  EnsureDrives();
  return drive >= 0 && drive < kDrives && table.drives[static_cast<std::size_t>(drive)].exists;
}

std::string DosDirectory(int drive) {
  if (!DriveExists(drive)) return "\\";
  std::string path;
  for (const auto& p : table.drives[static_cast<std::size_t>(drive)].current) path += "\\" + p;
  return path.empty() ? "\\" : path;
}

std::optional<Resolved> ResolveDosPath(std::string_view path) {
  const auto loc = Locate(path);
  if (!loc) return std::nullopt;
  std::string dos;
  for (const auto& p : loc->parts) dos += "\\" + p;
  return Resolved{loc->drive,
                  Join(table.drives[static_cast<std::size_t>(loc->drive)].root, loc->parts),
                  dos.empty() ? "\\" : dos, loc->exists};
}

// Tells whether a DOS path can stand for the directory the process is in. It compares the real
// directory with the table, then resolves the DOS form and requires the same host path back. A
// host name with a backslash fails because Split cuts it in two; one with a trailing space at the
// end fails because Trim removes it.
bool WorkingDirectoryNameable() {
  EnsureDrives();
  const int drive = table.current;
  if (!DriveExists(drive)) return false;
  const Drive& d = table.drives[static_cast<std::size_t>(drive)];
  std::array<char, PATH_MAX> buf{};
  const std::string cwd = ::getcwd(buf.data(), buf.size()) ? RealPath(buf.data()) : "";
  const std::string dos = DosDirectory(drive);
  if (cwd != Join(d.root, d.current)) return false;
  if (std::any_of(dos.begin(), dos.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 32; }))
    return false;
  const auto back = ResolveDosPath(std::string(1, DriveLetter(drive)) + ":" + dos);
  return back && back->exists && back->host == cwd;
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  // Iterative glob with backtracking to the last '*'.
  std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  auto same = [](char a, char b) { return Lower(a) == Lower(b); };
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || same(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last '*' takes one more character and matching resumes after it. For
      // "*AB" on "AAB", B fails against the second A, so the star takes the first A and the rest
      // matches.
      p = star + 1;
      n = ++mark;
    } else {
      break;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  if (p == pattern.size() && n == name.size()) return true;
  // DOS: "NAME." matches NAME only when it has no extension ("." and ".." have none).
  if (pattern.size() >= 2 && pattern.back() == '.' && pattern.substr(pattern.size() - 2) != "..") {
    const bool bare = name == "." || name == ".." || name.find('.') == std::string_view::npos;
    return bare && WildcardMatch(pattern.substr(0, pattern.size() - 1), name == ".." ? "" : name);
  }
  // DOS: "NAME.*" matches NAME without an extension as well.
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*") {
    // "*.*" on "README" gets here because the dot finds no partner; "*" alone then matches and the
    // name has no dot, so the result is true.
    return WildcardMatch(pattern.substr(0, pattern.size() - 2), name) &&
           name.find('.') == std::string_view::npos;
  }
  return false;
}

}  // namespace krs

std::uint16_t CurrentDrive() {
  krs::EnsureDrives();
  return static_cast<std::uint16_t>(krs::table.current);
}

void SelectDrive(std::uint16_t drive) {
  // An absent drive leaves the current one unchanged; the check also builds the table if nothing
  // has yet.
  if (!krs::DriveExists(drive)) return;
  krs::table.current = drive;
  krs::EnterCurrent();
}

bool ChangeDirectory(std::string_view path) {
  const auto loc = krs::Locate(path);
  if (!loc || !loc->exists) return false;
  auto& d = krs::table.drives[static_cast<std::size_t>(loc->drive)];
  const std::string host = krs::Join(d.root, loc->parts);
  if (!krs::IsDirectory(host) || ::access(host.c_str(), X_OK) != 0) return false;
  d.current = loc->parts;
  // Only a change on the current drive moves the process. On another drive just its remembered
  // directory changes, to take effect when that drive is selected.
  if (loc->drive == krs::table.current) return ::chdir(host.c_str()) == 0;
  return true;
}

bool MakeDirectory(std::string_view path) {
  const auto loc = krs::Locate(path);
  // `exists` is not required, since the new name is normally missing; no components means the
  // root, which cannot be made. If the name exists in another case, Locate returns that spelling
  // and mkdir fails instead of creating a twin.
  if (!loc || loc->parts.empty()) return false;
  const auto& d = krs::table.drives[static_cast<std::size_t>(loc->drive)];
  return ::mkdir(krs::Join(d.root, loc->parts).c_str(), 0777) == 0;
}

bool FindFirstEntry(std::string_view pattern, FileAttributeSet attributes, DirectoryEntry& entry) {
  std::string_view p = krs::Trim(pattern);
  std::size_t slash = p.find_last_of("\\/:");
  std::string dir = ".";
  if (slash != std::string_view::npos) {
    // The separator stays in the prefix because it carries meaning: "D:*.TXT" searches D:'s
    // current directory, "D:\*.TXT" its root.
    const auto where = krs::ResolveDosPath(p.substr(0, slash + 1));
    if (!where || !where->exists) return false;
    dir = where->host;
    p.remove_prefix(slash + 1);
  }
  for (const auto& name : krs::ListDirectory(dir)) {
    if (!krs::WildcardMatch(p, name)) continue;
    std::string path = dir;
    path += '/';
    path += name;
    struct stat st {};
    // stat follows links, so a link whose target is missing is passed over.
    if (::stat(path.c_str(), &st) != 0) continue;
    const bool is_dir = S_ISDIR(st.st_mode);
    // The mask adds directories and dot files to the ordinary files; it does not restrict the
    // search to them.
    if (is_dir && !(attributes & AttributeBit(FileAttribute::Directory))) continue;
    if (name[0] == '.' && !(attributes & AttributeBit(FileAttribute::Hidden))) continue;
    entry = DirectoryEntry{};
    entry.attribute =
        is_dir ? AttributeBit(FileAttribute::Directory) : AttributeBit(FileAttribute::Archive);
    if (::access(path.c_str(), W_OK) != 0) entry.attribute |= AttributeBit(FileAttribute::ReadOnly);
    if (name[0] == '.') entry.attribute |= AttributeBit(FileAttribute::Hidden);
    entry.time = krs::DosTime(st.st_mtime, false);
    entry.date = krs::DosTime(st.st_mtime, true);
    // The field is a signed 32-bit number, so a 3 GiB file is reported as 2147483647 bytes, not as
    // a negative size.
    entry.size = static_cast<std::int32_t>(std::min<off_t>(st.st_size, INT32_MAX));
    // A long name is cut one short of the array, so the last element keeps its value from the
    // fresh entry.
    const std::size_t n = std::min(name.size(), entry.name.size() - 1);
    std::copy_n(name.begin(), n, entry.name.begin());
    return true;
  }
  return false;
}
