// Finding a program as DOS does and starting it.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>

#include "krcmd/dosbox.h"
#include "krcmd/shell.h"
#include "services/drives.h"

namespace krcmd {
namespace {

bool EndsWithIgnoringCase(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && Upper(s.substr(s.size() - suffix.size())) == suffix;
}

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
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string dir = rest.substr(0, colon);
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    if (dir.empty()) continue;
    if (auto found = FindIn(dir, name)) return found;
  }
  return std::nullopt;
}

bool IsBatchFile(const std::string& path) {
  return EndsWithIgnoringCase(path, ".BAT");
}

// Every program krcmd starts goes through here. A DOS program runs in DOSBox; a script
// without a "#!" line (ENOEXEC) runs through /bin/sh, as a POSIX shell runs it.
int LaunchProgram(const std::string& path, const std::vector<std::string>& words, const Io& io) {
  if (IsDosProgram(path)) return RunDosProgram(path, DosTail(words));
  const bool executable = ::access(path.c_str(), X_OK) == 0;
  std::vector<std::string> argv;
  if (!executable && EndsWithIgnoringCase(path, ".SH")) argv.emplace_back("/bin/sh");
  if (!executable && argv.empty()) {
    Say(io, "Access denied\r\n");
    return 1;
  }
  argv.push_back(path);
  for (std::size_t i = 1; i < words.size(); ++i) argv.push_back(HostArgument(words[i]));
  // Ctrl+C is for the program: the interpreter outlives it and reports how it ended.
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  // The program (a nested krcmd among them) starts on this interpreter's drives, not the ones
  // it was itself started with.
  const auto drives = krs::DriveVariables();
  ::sigaction(SIGINT, &ignore, &saved);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::sigaction(SIGINT, &saved, nullptr);
    for (const auto& [name, value] : drives) ::setenv(name.c_str(), value.c_str(), 1);
    if (io.in != STDIN_FILENO) ::dup2(io.in, STDIN_FILENO);
    if (io.out != STDOUT_FILENO) ::dup2(io.out, STDOUT_FILENO);
    std::vector<char*> raw;
    raw.reserve(argv.size() + 2);
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    ::execv(raw[0], raw.data());
    // A .COM or .EXE file that is no DOS program is no script either.
    if (errno == ENOEXEC && !EndsWithIgnoringCase(path, ".COM") &&
        !EndsWithIgnoringCase(path, ".EXE")) {
      std::string shell = "/bin/sh";
      raw.insert(raw.begin(), shell.data());
      ::execv(raw[0], raw.data());
    }
    const std::string message = "Cannot run " + path + "\r\n";
    (void)::write(STDERR_FILENO, message.data(), message.size());
    ::_exit(126);
  }
  int status = 0;
  if (pid > 0) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  ::sigaction(SIGINT, &saved, nullptr);
  if (pid < 0) return 1;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace krcmd
