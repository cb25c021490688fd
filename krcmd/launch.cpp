// Finding a program as DOS does and starting it.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <memory>
#include <span>

#include "krcmd/child.h"
#include "krcmd/dosbox.h"
#include "krcmd/shell.h"
#include "services/drives.h"

namespace krcmd {
namespace {

constexpr std::array<std::string_view, 5> kExtensions = {"", ".COM", ".EXE", ".BAT", ".SH"};

// A program is a regular file that may be executed or whose extension says it is one (a
// data file of the same name does not hide it). `dir` is an open directory.
bool IsProgramAt(int dir, const char* name) {
  struct stat st {};
  if (::fstatat(dir, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) return false;
  if (::faccessat(dir, name, X_OK, 0) == 0) return true;
  return std::any_of(kExtensions.begin() + 1, kExtensions.end(),
                     [&](std::string_view ext) { return EndsWithIgnoringCase(name, ext); });
}

// The names a program is looked up by before any directory is listed: as typed, in lower
// case and in upper case, bare and with each extension, in the order DOS tries extensions.
std::vector<std::string> Candidates(const std::string& name) {
  std::vector<std::string> names;
  for (const std::string_view ext : kExtensions) {
    const std::string lower_ext = Lower(std::string(ext));
    for (std::string candidate :
         {name + lower_ext, Lower(name) + lower_ext, Upper(name) + std::string(ext)}) {
      if (std::find(names.begin(), names.end(), candidate) == names.end())
        names.push_back(std::move(candidate));
    }
  }
  return names;
}

std::string InDirectory(const std::string& dir, std::string_view name) {
  std::string path = dir;
  path += '/';
  path += name;
  return path;
}

// The first candidate that is a program in `dir`.
std::optional<std::string> LookUp(const std::string& dir, std::span<const std::string> names) {
  const Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.get() < 0) return std::nullopt;
  for (const auto& name : names) {
    if (IsProgramAt(d.get(), name.c_str())) return InDirectory(dir, name);
  }
  return std::nullopt;
}

// For a name in a case the lookups did not try, the listing of `dir`: the program that is
// `name` with the earliest extension, compared without case, and of two such the first in
// byte order. One pass, nothing sorted or copied per entry.
std::optional<std::string> Listed(const std::string& dir, std::string_view name) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), &::closedir);
  if (!d) return std::nullopt;
  std::size_t best_rank = kExtensions.size();
  std::string best;
  while (const dirent* e = ::readdir(d.get())) {
    const std::string_view entry(e->d_name);
    if (entry.size() < name.size() || !krs::EqualsIgnoringCase(entry.substr(0, name.size()), name))
      continue;
    const std::string_view ext = entry.substr(name.size());
    const auto rank = static_cast<std::size_t>(
        std::find_if(kExtensions.begin(), kExtensions.end(),
                     [&](std::string_view known) { return krs::EqualsIgnoringCase(ext, known); }) -
        kExtensions.begin());
    if (rank > best_rank || (rank == best_rank && entry >= best)) continue;
    if (!IsProgramAt(::dirfd(d.get()), e->d_name)) continue;
    best_rank = rank;
    best = entry;
  }
  if (best.empty()) return std::nullopt;
  return InDirectory(dir, best);
}

}  // namespace

std::optional<std::string> FindProgram(const std::string& name) {
  const std::size_t cut = name.find_last_of("\\/:");
  const std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
  // No directory holds a longer name.
  if (base.empty() || base.size() > NAME_MAX) return std::nullopt;
  const auto names = Candidates(base);
  if (cut != std::string::npos) {
    const auto dir = krs::ResolveDosPath(name.substr(0, cut + 1));
    if (!dir || !dir->exists) return std::nullopt;
    if (auto found = LookUp(dir->host, names)) return found;
    return Listed(dir->host, base);
  }
  // The current directory first, as DOS searches it; then PATH, every directory looked up
  // before any is listed.
  if (auto found = LookUp(".", names)) return found;
  if (auto found = Listed(".", base)) return found;
  const auto dirs = SearchDirectories();
  for (const auto& dir : dirs) {
    if (auto found = LookUp(dir, names)) return found;
  }
  for (const auto& dir : dirs) {
    if (auto found = Listed(dir, base)) return found;
  }
  return std::nullopt;
}

bool IsBatchFile(const std::string& path) {
  return EndsWithIgnoringCase(path, ".BAT");
}

// Every program krcmd starts goes through here. A DOS program runs in DOSBox; a script
// without a "#!" line (ENOEXEC) runs through /bin/sh, as a POSIX shell runs it.
int LaunchProgram(const std::string& path, const std::vector<std::string>& words,
                  std::string_view tail, const Io& io, bool hand_over) {
  if (IsDosProgram(path)) return RunDosProgram(path, tail);
  const bool executable = ::access(path.c_str(), X_OK) == 0;
  ChildStart start;
  if (!executable && EndsWithIgnoringCase(path, ".SH")) start.argv.emplace_back("/bin/sh");
  if (!executable && start.argv.empty()) {
    Say(io, "Access denied\r\n");
    return 1;
  }
  start.argv.push_back(path);
  for (std::size_t i = 1; i < words.size(); ++i) start.argv.push_back(HostArgument(words[i]));
  start.streams = {io.in, io.out, STDERR_FILENO};
  // Into a pipe's temporary the output goes through the interpreter, which sees a write fail.
  if (io.pipe_error) {
    start.relay_to = io.out;
    start.relay_error = io.write_error.get();
  }
  // A .COM or .EXE file that is no DOS program is no script either.
  start.script_fallback =
      !EndsWithIgnoringCase(path, ".COM") && !EndsWithIgnoringCase(path, ".EXE");
  if (hand_over) ReplaceWithChild(start);  // back only when it could not start
  const auto end = hand_over ? std::nullopt : RunChild(start);
  if (!end) {
    ShowError("Cannot run " + path);
    return 126;
  }
  return end->code;
}

}  // namespace krcmd
