#include "krcmd/child.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "services/drives.h"
#include "services/fd.h"

namespace krcmd {
namespace {

// In the child: its streams and environment, then the program. An exec that fails writes its
// errno to `report`, which a successful exec closes unwritten.
[[noreturn]] void Exec(const ChildStart& start, std::vector<char*>& argv,
                       const std::vector<std::pair<std::string, std::string>>& environment,
                       pid_t parent, const struct sigaction& saved, int report) {
  // The child ends with the interpreter, however that ends (an emulator's window stays up
  // otherwise).
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(1);
  ::sigaction(SIGINT, &saved, nullptr);
  for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
  for (int fd = 0; fd < 3; ++fd) {
    const int from = start.streams[static_cast<std::size_t>(fd)];
    if (from != fd) ::dup2(from, fd);
  }
  ::execv(argv[0], argv.data());
  if (errno == ENOEXEC && start.script_fallback) {
    static char shell[] = "/bin/sh";
    argv.insert(argv.begin(), shell);
    ::execv(argv[0], argv.data());
  }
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

}  // namespace

std::optional<std::string> SearchPath(
    const std::function<std::optional<std::string>(const std::string& dir)>& find) {
  const char* path = std::getenv("PATH");
  std::string rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string dir = rest.substr(0, colon);
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    if (dir.empty()) continue;
    if (auto found = find(dir)) return found;
  }
  return std::nullopt;
}

std::optional<ChildEnd> RunChild(const ChildStart& start) {
  std::vector<std::string> args = start.argv;
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The program (a nested krcmd among them) starts on this interpreter's drives, not the ones
  // it was itself started with.
  auto environment = krs::DriveVariables();
  environment.insert(environment.end(), start.environment.begin(), start.environment.end());
  std::array<int, 2> report{};
  if (::pipe2(report.data(), O_CLOEXEC) != 0) return std::nullopt;
  const krs::Fd read_end(report[0]);
  // Ctrl+C is for the child: the interpreter outlives it and reports how it ended.
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ignore, &saved);
  const pid_t parent = ::getpid();
  pid_t pid = -1;
  {
    const krs::Fd write_end(report[1]);
    pid = ::fork();
    if (pid == 0) Exec(start, argv, environment, parent, saved, write_end.get());
  }
  const bool failed = pid > 0 && ExecFailed(read_end.get());
  int status = 0;
  if (pid > 0) {
    if (!failed && start.running) start.running(pid);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!failed && start.running) start.running(0);
  }
  ::sigaction(SIGINT, &saved, nullptr);
  if (pid < 0 || failed) return std::nullopt;
  if (WIFSIGNALED(status)) return ChildEnd{128 + WTERMSIG(status), WTERMSIG(status)};
  return ChildEnd{WEXITSTATUS(status), 0};
}

}  // namespace krcmd
