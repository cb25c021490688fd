#include "services/warm_start.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cerrno>

#include "services/command.h"
#include "services/input.h"
#include "services/pty.h"

namespace krs {
namespace {

WarmStart* session_warm_start = nullptr;

// How long a copy may take to answer before the kept one is taken for stuck.
constexpr int kAnswerMs = 5000;

}  // namespace

WarmStart::WarmStart() {
  session_warm_start = this;
  WhenFirstWaiting([] {
    if (session_warm_start != nullptr) session_warm_start->Start();
  });
}

WarmStart::~WarmStart() {
  kept_.Stop();
  if (session_warm_start == this) session_warm_start = nullptr;
}

WarmStart* SessionWarmStart() {
  return session_warm_start;
}

void WarmStart::Start() {
  ready_ = false;
  program_ = InterpreterPath();
  const std::string room(kTitleRoom, ' ');
  (void)kept_.Start(program_, {{kWarmVariable, std::to_string(kPassedFd)}}, {room});
}

bool WarmStart::Spawn(const std::vector<std::string>& argv,
                      const std::vector<std::string>& environment, const char* terminal, int passed,
                      pid_t& pid_out) {
  if (kept_.pid() <= 0 || argv.empty() || argv[0] != program_) return false;
  if (!ready_) {
    char ready = 0;
    ready_ = ::recv(kept_.socket(), &ready, 1, MSG_DONTWAIT) == 1 && ready == kWarmReady;
    if (!ready_) {
      // Still starting, or not one that keeps warm (another interpreter): the usual way.
      if (!kept_.Running()) kept_.Stop();
      return false;
    }
  }
  std::array<int, 2> ends{-1, -1};
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()) != 0) return false;
  const Fd answer(ends[0]);
  Fd theirs(ends[1]);
  const Fd directory(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() < 0) return false;
  const WarmRequest request{argv, environment, terminal};
  if (!SendWarmRequest(kept_.socket(), request, {directory.get(), theirs.get(), passed})) {
    if (errno != EMSGSIZE) {
      kept_.Kill();
      Start();
    }
    return false;
  }
  (void)theirs.Close();  // the copy's answer, or its end, is all that comes now
  WarmAnswer reply;
  pollfd wait{answer.get(), POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&wait, 1, kAnswerMs);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0 || ::recv(answer.get(), &reply, sizeof reply, 0) != sizeof reply) {
    kept_.Kill();  // gone, or stuck: a fresh one for the next command
    Start();
    return false;
  }
  if (reply.error != 0) {
    // A copy that could not start has ended (it is the shell's child); none made, none to wait.
    if (reply.pid > 0) (void)::waitpid(reply.pid, nullptr, 0);
    errno = reply.error;
    return false;
  }
  pid_out = reply.pid;
  ++copies_;
  return true;
}

}  // namespace krs
