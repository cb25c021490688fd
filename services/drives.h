// DOS-like drives and directories over the host file system. Drive C: is the host's root unless
// KRSHELL_DRIVE_C moves it; further drives come from KRSHELL_DRIVE_<LETTER>=<host directory>. Each
// drive keeps its own current directory, and the process's working directory is always that of the
// current drive. DOS paths ("X:\A\B", "\" or "/") are resolved one component at a time, an exact
// name first, else one that differs only in case.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

std::uint16_t CurrentDrive();
void SelectDrive(std::uint16_t drive);
bool ChangeDirectory(std::string_view path);  // up to the first NUL
bool MakeDirectory(std::string_view path);

enum class FileAttribute : std::uint8_t {
  ReadOnly = 0,
  Hidden = 1,
  System = 2,
  VolumeLabel = 3,
  Directory = 4,
  Archive = 5
};
using FileAttributeSet = std::uint8_t;
constexpr FileAttributeSet AttributeBit(FileAttribute a) {
  return static_cast<FileAttributeSet>(1u << static_cast<unsigned>(a));
}

struct DirectoryEntry {
  std::array<char, 21> reserved{};
  FileAttributeSet attribute = 0;
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  std::int32_t size = 0;
  std::array<char, 13> name{};
};

// True when an entry of the directory matches the pattern (DOS wildcards * and ?, "NAME.*"
// also matching NAME); directories count only when `attributes` holds Directory.
bool FindFirstEntry(std::string_view pattern, FileAttributeSet attributes, DirectoryEntry& entry);

namespace krs {

inline constexpr int kDrives = 26;
inline constexpr std::uint16_t kDriveC = 2;

// A drive number (0 = A:) as its letter.
constexpr char DriveLetter(int drive) {
  return static_cast<char>('A' + drive);
}
// The drive a letter names, in either case; -1 for a character that is not a letter.
int DriveNumber(char letter);
// The drive a path names with its "X:" prefix, if it has one.
std::optional<int> DriveOf(std::string_view path);
// A list entry's drive as the screens show it: drive numbers stop at the last character
// code, so a hand-edited number beyond it shows as '?'.
constexpr char ShownDrive(std::uint16_t drive) {
  return drive > 190 ? '?' : DriveLetter(drive);
}

// The environment variable that maps a drive: KRSHELL_DRIVE_<LETTER>.
std::string DriveVariable(int drive);
// The canonical absolute form of a host path, links resolved; empty when it does not resolve.
std::string RealPath(const std::string& path);

// Reads the drive map and the working directory afresh; the first use of any drive call
// does it too.
// KRSHELL_CURRENT=<letter>, set for the programs the shell starts, breaks ties between drives
// that share a root, and KRSHELL_DIR_<LETTER>=<DOS directory> gives the other drives' current
// directories.
void InitDrives();
// KRSHELL_CURRENT and KRSHELL_DIR_<LETTER> with their values, for the environment of a program
// about to be started, so that it sees the same current drive and directories.
std::vector<std::pair<std::string, std::string>> DriveVariables();
bool DriveExists(int drive);
// The current directory of a drive as a DOS path without the drive: "\" or "\A\B".
std::string DosDirectory(int drive);

struct Resolved {
  int drive = 0;
  std::string host;     // the host path
  std::string dos;      // the path on its drive as DOS shows it: "\" or "\A\B"
  bool exists = false;  // every component was found
};
// Resolves a DOS path. Components not found are taken as typed, so the result can name a file
// or directory that is still to be made.
std::optional<Resolved> ResolveDosPath(std::string_view path);

// TRUE when the process's working directory lies on the current drive and its DOS path leads
// back to exactly it, as a capture through the interpreter's directory line needs: no name
// ending in a blank or holding a backslash or a control character.
bool WorkingDirectoryNameable();

// DOS wildcard match, case-insensitive.
bool WildcardMatch(std::string_view pattern, std::string_view name);

}  // namespace krs
