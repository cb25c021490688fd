#include "krcmd/child.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "services/drives.h"
#include "services/fd.h"
#include "services/pty.h"

namespace krcmd {
namespace {

std::optional<std::string>& HostPath() {
  static std::optional<std::string> path;
  return path;
}

// "E:\TOOLS", "E:" or "\TOOLS": a DOS directory in PATH.
bool IsDosEntry(std::string_view entry) {
  const bool drive = entry.size() >= 2 && std::isalpha(static_cast<unsigned char>(entry[0])) &&
                     entry[1] == ':' && (entry.size() == 2 || entry[2] == '\\');
  return drive || (!entry.empty() && entry[0] == '\\');
}

// Adds the directories of a PATH to `dirs`, those already there left out: DOS entries (when
// `dos`) split at ";" and resolved on the drives, host ones split at ":".
void AddDirectories(std::string_view path, bool dos, std::vector<std::string>& dirs) {
  auto add = [&](std::string dir) {
    if (!dir.empty() && std::find(dirs.begin(), dirs.end(), dir) == dirs.end())
      dirs.push_back(std::move(dir));
  };
  auto split = [](std::string_view text, char at, auto&& each) {
    for (std::size_t start = 0; start <= text.size();) {
      const std::size_t end = std::min(text.find(at, start), text.size());
      each(text.substr(start, end - start));
      start = end + 1;
    }
  };
  auto host = [&](std::string_view entry) {
    split(entry, ':', [&](std::string_view dir) { add(std::string(dir)); });
  };
  if (!dos) return host(path);
  split(path, ';', [&](std::string_view entry) {
    if (!IsDosEntry(entry)) return host(entry);
    const auto where = krs::ResolveDosPath(entry);
    if (where && where->exists) add(where->host);
  });
}

// In the child: its streams and environment, then the program; errno when that failed.
void ExecProgram(const ChildStart& start, std::vector<char*>& argv,
                 const std::vector<std::pair<std::string, std::string>>& environment) {
  for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
  for (int fd = 0; fd < 3; ++fd) {
    const int from = start.streams[static_cast<std::size_t>(fd)];
    if (from != fd) ::dup2(from, fd);
  }
  // Out of the way first, so that one passed descriptor cannot land on another.
  std::array<int, 2> passed = start.passed;
  for (int& fd : passed) {
    if (fd >= 0) fd = ::fcntl(fd, F_DUPFD, krs::kPassedFd + 2);
  }
  for (std::size_t i = 0; i < passed.size(); ++i) {
    if (passed[i] >= 0) ::dup2(passed[i], krs::kPassedFd + static_cast<int>(i));
  }
  // Without Landlock the child runs with the user's rights, as every program does.
  if (start.confinement) (void)Confine(*start.confinement);
  ::execv(argv[0], argv.data());
  if (errno == ENOEXEC && start.script_fallback) {
    static char shell[] = "/bin/sh";
    argv.insert(argv.begin(), shell);
    ::execv(argv[0], argv.data());
  }
}

// The pipe a child of RunChild waits on before it starts its program, while the interpreter
// tells the `running` callback its pid: the read end, and the write end that goes (with the
// callback done, or the interpreter ended) to let it on.
struct Gate {
  std::array<int, 2> ends{-1, -1};
  bool Open() { return ::pipe2(ends.data(), O_CLOEXEC) == 0; }
  void Wait() const {
    ::close(ends[1]);
    char byte = 0;
    while (::read(ends[0], &byte, 1) < 0 && errno == EINTR) {
    }
  }
};

// In the child of RunChild: the program, ended with the interpreter. An exec that fails writes
// its errno to `report`, which a successful exec closes unwritten.
[[noreturn]] void Exec(const ChildStart& start, std::vector<char*>& argv,
                       const std::vector<std::pair<std::string, std::string>>& environment,
                       pid_t parent, const struct sigaction& saved, int report, const Gate& gate) {
  // The child ends with the interpreter, however that ends (an emulator's window stays up
  // otherwise).
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(1);
  ::sigaction(SIGINT, &saved, nullptr);
  if (gate.ends[0] >= 0) gate.Wait();
  ExecProgram(start, argv, environment);
  const int error = errno;
  (void)::write(report, &error, sizeof error);
  ::_exit(127);
}

// True when the child's exec failed: it wrote its errno before the report's end came.
bool ExecFailed(int report) {
  int error = 0;
  ssize_t n = 0;
  while ((n = ::read(report, &error, sizeof error)) < 0 && errno == EINTR) {
  }
  return n == static_cast<ssize_t>(sizeof error);
}

// The program's argv and the environment it gets on top of the interpreter's: the drives as
// this interpreter has them (a nested krcmd among the programs starts on them, not on the
// ones it was itself started with), a host PATH, and what `start` sets.
struct Prepared {
  std::vector<std::string> args;
  std::vector<char*> argv;
  std::vector<std::pair<std::string, std::string>> environment;
};
void Prepare(const ChildStart& start, Prepared& out) {
  out.args = start.argv;
  out.argv.reserve(out.args.size() + 2);
  for (auto& a : out.args) out.argv.push_back(a.data());
  out.argv.push_back(nullptr);
  out.environment = krs::DriveVariables();
  if (auto path = ChildPath()) out.environment.emplace_back("PATH", std::move(*path));
  out.environment.insert(out.environment.end(), start.environment.begin(), start.environment.end());
}

}  // namespace

void KeepHostPath() {
  const char* path = std::getenv("PATH");
  HostPath() = path != nullptr ? path : "";
}

std::vector<std::string> SearchDirectories() {
  std::vector<std::string> dirs;
  if (const char* path = std::getenv("PATH")) AddDirectories(path, true, dirs);
  if (HostPath()) AddDirectories(*HostPath(), false, dirs);
  return dirs;
}

std::optional<std::string> SearchPath(
    const std::function<std::optional<std::string>(const std::string& dir)>& find) {
  for (const auto& dir : SearchDirectories()) {
    if (auto found = find(dir)) return found;
  }
  return std::nullopt;
}

std::optional<std::string> ChildPath() {
  const char* path = std::getenv("PATH");
  if (path != nullptr && HostPath() == path) return std::nullopt;
  if (path == nullptr && !HostPath()) return std::nullopt;
  std::string joined;
  for (const auto& dir : SearchDirectories()) joined += (joined.empty() ? "" : ":") + dir;
  return joined;
}

void ReplaceWithChild(const ChildStart& start) {
  Prepared prepared;
  Prepare(start, prepared);
  ExecProgram(start, prepared.argv, prepared.environment);
}

// Copies what comes through `from` into `to` until every writer has closed it; after a write
// that failed, the rest is read and dropped so that the writer can finish.
void Relay(int from, int to, int* error) {
  std::array<char, 65536> buf{};
  bool failed = false;
  for (;;) {
    const ssize_t n = ::read(from, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    if (failed) continue;
    std::string_view data(buf.data(), static_cast<std::size_t>(n));
    while (!data.empty()) {
      const ssize_t w = ::write(to, data.data(), data.size());
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        if (error != nullptr && *error == 0) *error = w == 0 ? EIO : errno;
        failed = true;
        break;
      }
      data.remove_prefix(static_cast<std::size_t>(w));
    }
  }
}

namespace {

ChildEnd EndOf(int status) {
  if (WIFSIGNALED(status)) return ChildEnd{128 + WTERMSIG(status), WTERMSIG(status)};
  return ChildEnd{WEXITSTATUS(status), 0};
}

}  // namespace

std::optional<pid_t> StartChild(const ChildStart& start) {
  Prepared prepared;
  Prepare(start, prepared);
  std::array<int, 2> report{};
  if (::pipe2(report.data(), O_CLOEXEC) != 0) return std::nullopt;
  const krs::Fd read_end(report[0]);
  struct sigaction saved {};
  ::sigaction(SIGINT, nullptr, &saved);
  const pid_t parent = ::getpid();
  pid_t pid = -1;
  {
    const krs::Fd write_end(report[1]);
    pid = ::fork();
    if (pid == 0)
      Exec(start, prepared.argv, prepared.environment, parent, saved, write_end.get(), {});
  }
  if (pid < 0) return std::nullopt;
  if (ExecFailed(read_end.get())) {
    (void)WaitChild(pid);
    return std::nullopt;
  }
  return pid;
}

ChildEnd WaitChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return EndOf(status);
}

std::optional<ChildEnd> RunChild(const ChildStart& original) {
  ChildStart start = original;
  std::optional<krs::Fd> relay_read;
  std::optional<krs::Fd> relay_write;
  if (start.relay_to >= 0) {
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) return std::nullopt;
    relay_read.emplace(ends[0]);
    relay_write.emplace(ends[1]);
    start.streams[1] = ends[1];
  }
  Prepared prepared;
  Prepare(start, prepared);
  std::array<int, 2> report{};
  if (::pipe2(report.data(), O_CLOEXEC) != 0) return std::nullopt;
  const krs::Fd read_end(report[0]);
  // Ctrl+C is for the child: the interpreter outlives it and reports how it ended.
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ignore, &saved);
  Gate gate;
  if (start.running && !gate.Open()) {
    ::sigaction(SIGINT, &saved, nullptr);
    return std::nullopt;
  }
  const krs::Fd gate_read(gate.ends[0]);
  krs::Fd gate_write(gate.ends[1]);
  const pid_t parent = ::getpid();
  pid_t pid = -1;
  {
    const krs::Fd write_end(report[1]);
    pid = ::fork();
    if (pid == 0) {
      Exec(start, prepared.argv, prepared.environment, parent, saved, write_end.get(), gate);
    }
  }
  if (pid > 0 && start.running) start.running(pid);
  (void)gate_write.Close();
  if (relay_write) (void)relay_write->Close();
  const bool failed = pid > 0 && ExecFailed(read_end.get());
  if (pid > 0 && !failed && relay_read) Relay(relay_read->get(), start.relay_to, start.relay_error);
  int status = 0;
  if (pid > 0) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (start.running) start.running(0);
  }
  ::sigaction(SIGINT, &saved, nullptr);
  if (pid < 0 || failed) return std::nullopt;
  return EndOf(status);
}

}  // namespace krcmd
