// Finding a program as DOS does and starting it.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <memory>

#include "krcmd/child.h"
#include "krcmd/dosbox.h"
#include "krcmd/shell.h"
#include "services/drives.h"

namespace krcmd {
namespace {

// A program is a regular file that may be executed or whose extension says it is one (a
// data file of the same name does not hide it).
bool IsProgram(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (::access(path.c_str(), X_OK) == 0) return true;
  static constexpr std::array<std::string_view, 4> kByExtension = {".BAT", ".COM", ".EXE", ".SH"};
  return std::any_of(kByExtension.begin(), kByExtension.end(),
                     [&](std::string_view ext) { return EndsWithIgnoringCase(path, ext); });
}

// The program in `dir` named `name` or `name` plus a DOS extension, compared without case.
std::optional<std::string> FindIn(const std::string& dir, const std::string& name) {
  static const std::array<std::string, 5> kExtensions = {"", ".COM", ".EXE", ".BAT", ".SH"};
  std::vector<std::string> names;
  {
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), &::closedir);
    if (!d) return std::nullopt;
    while (dirent* e = ::readdir(d.get())) names.emplace_back(e->d_name);
  }
  std::sort(names.begin(), names.end());
  const std::string base = dir + "/";
  for (const auto& ext : kExtensions) {
    const std::string wanted = name + ext;
    if (IsProgram(base + wanted)) return base + wanted;
    for (const auto& candidate : names) {
      if (Upper(candidate) == Upper(wanted) && IsProgram(base + candidate)) return base + candidate;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> FindProgram(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find_first_of("\\/:") != std::string::npos) {
    const std::size_t cut = name.find_last_of("\\/:");
    const auto dir = krs::ResolveDosPath(name.substr(0, cut + 1));
    if (!dir || !dir->exists) return std::nullopt;
    return FindIn(dir->host, name.substr(cut + 1));
  }
  if (auto here = FindIn(".", name)) return here;
  return SearchPath([&](const std::string& dir) { return FindIn(dir, name); });
}

bool IsBatchFile(const std::string& path) {
  return EndsWithIgnoringCase(path, ".BAT");
}

// Every program krcmd starts goes through here. A DOS program runs in DOSBox; a script
// without a "#!" line (ENOEXEC) runs through /bin/sh, as a POSIX shell runs it.
int LaunchProgram(const std::string& path, const std::vector<std::string>& words,
                  std::string_view tail, const Io& io) {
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
  // A .COM or .EXE file that is no DOS program is no script either.
  start.script_fallback =
      !EndsWithIgnoringCase(path, ".COM") && !EndsWithIgnoringCase(path, ".EXE");
  const auto end = RunChild(start);
  if (!end) {
    ShowError("Cannot run " + path);
    return 126;
  }
  return end->code;
}

}  // namespace krcmd
