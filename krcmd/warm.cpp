#include "krcmd/warm.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "services/pty.h"
#include "services/warm_request.h"

namespace krcmd {
namespace {

// Above the descriptors a copy is given, so that moving them into place closes none of them.
constexpr int kAbove = 10;

// The memory of the kept one's arguments, which the kernel shows as its command line.
struct Title {
  char* at = nullptr;
  std::size_t size = 0;
  // Writes the arguments there, one after another, each ended by a NUL, as much as fits.
  void Show(const std::vector<std::string>& args) const {
    if (size == 0) return;
    std::memset(at, 0, size);
    std::size_t used = 0;
    for (const auto& arg : args) {
      const std::size_t n = std::min(arg.size(), size - 1 - used);
      std::memcpy(at + used, arg.data(), n);
      used += n;
      if (used + 1 >= size) break;
      ++used;  // its NUL
    }
  }
};

void Answer(int socket, int error) {
  const krs::WarmAnswer answer{::getpid(), error};
  (void)::send(socket, &answer, sizeof answer, MSG_NOSIGNAL);
}

// In the copy: what posix_spawn with its own session would have made of a fresh krcmd, then
// krcmd itself. Never returns.
[[noreturn]] void Become(krs::ReceivedWarmRequest& received, int (*run)(int, char**),
                         const Title& title) {
  krs::WarmRequest& request = received.request;
  title.Show(request.argv);
  const int answer = received.answer.get();
  if (request.argv.empty() || received.directory.get() < 0) {
    Answer(answer, EINVAL);
    ::_exit(127);
  }
  // The session first and then the terminal, which opened so becomes its controlling one.
  const int terminal = ::setsid() < 0 ? -1 : ::open(request.terminal.c_str(), O_RDWR);
  if (terminal < 0 || ::fchdir(received.directory.get()) != 0) {
    Answer(answer, errno);
    ::_exit(127);
  }
  Answer(answer, 0);
  const int passed = received.passed.get();
  for (int fd = 0; fd < 3; ++fd) ::dup2(terminal, fd);
  // Without close-on-exec, as posix_spawn passes it (a dup2 onto itself keeps the flag).
  if (passed >= 0 && ::dup2(passed, krs::kPassedFd) == krs::kPassedFd)
    ::fcntl(krs::kPassedFd, F_SETFD, 0);
  ::close_range(passed >= 0 ? krs::kPassedFd + 1 : krs::kPassedFd, ~0U, 0);
  static std::vector<char*> argv, env;
  for (auto& arg : request.argv) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (auto& variable : request.environment) env.push_back(variable.data());
  env.push_back(nullptr);
  environ = env.data();
  std::exit(run(static_cast<int>(argv.size() - 1), argv.data()));
}

}  // namespace

int ServeWarmStarts(krs::Fd socket, int (*run)(int, char**), int argc, char** argv) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  Title title;
  if (argc > 0) {
    title.at = argv[0];
    title.size =
        static_cast<std::size_t>(argv[argc - 1] + std::strlen(argv[argc - 1]) + 1 - argv[0]);
    title.Show({argv[0]});
  }
  const krs::Fd hub(::fcntl(socket.get(), F_DUPFD_CLOEXEC, kAbove));
  (void)socket.Close();
  if (hub.get() < 0) return 1;
  if (::send(hub.get(), &krs::kWarmReady, 1, MSG_NOSIGNAL) != 1) return 1;
  for (;;) {
    auto received = krs::ReceiveWarmRequest(hub.get());
    if (!received) return 0;  // the shell has gone
    // The copy's parent is the shell, as if it had started it; a copy of this one process,
    // which has no other thread, and whose descriptors it closes.
    const long pid = ::syscall(SYS_clone, CLONE_PARENT | SIGCHLD, nullptr, nullptr, nullptr, 0);
    if (pid == 0) Become(*received, run, title);
    if (pid < 0) {
      const krs::WarmAnswer failed{-1, errno};
      (void)::send(received->answer.get(), &failed, sizeof failed, MSG_NOSIGNAL);
    }
  }
}

}  // namespace krcmd
