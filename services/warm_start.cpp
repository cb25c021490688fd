#include "services/warm_start.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "services/command.h"
#include "services/input.h"
#include "services/pty.h"

namespace krs {
namespace {

WarmStart* session_warm_start = nullptr;

// How long a copy may take to answer before the kept one is taken for stuck.
constexpr int kAnswerMs = 5000;
// How long the kept one takes to end once its socket closes, at most, before it is killed.
constexpr auto kEndingGrace = std::chrono::seconds(1);

}  // namespace

WarmStart::WarmStart() {
  session_warm_start = this;
  WhenFirstWaiting([] {
    if (session_warm_start != nullptr) session_warm_start->Start();
  });
}

WarmStart::~WarmStart() {
  Stop();
  if (session_warm_start == this) session_warm_start = nullptr;
}

WarmStart* SessionWarmStart() {
  return session_warm_start;
}

void WarmStart::Start() {
  Stop();
  std::array<int, 2> ends{-1, -1};
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()) != 0) return;
  Fd ours(ends[0]);
  const Fd theirs(ends[1]);
  program_ = InterpreterPath();
  pid_t pid = -1;
  const std::string room(kTitleRoom, ' ');
  if (SpawnKept(program_, {{kWarmVariable, std::to_string(kPassedFd)}}, theirs.get(), pid,
                {room}) != 0)
    return;
  socket_ = std::move(ours);
  pid_ = pid;
}

void WarmStart::Stop() {
  (void)socket_.Close();
  ready_ = false;
  if (pid_ <= 0) return;
  const auto deadline = std::chrono::steady_clock::now() + kEndingGrace;
  while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      (void)::waitpid(pid_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ReleaseKept(pid_);
  pid_ = -1;
}

bool WarmStart::Spawn(const std::vector<std::string>& argv,
                      const std::vector<std::string>& environment, const char* terminal, int passed,
                      pid_t& pid_out) {
  if (pid_ <= 0 || argv.empty() || argv[0] != program_) return false;
  if (!ready_) {
    char ready = 0;
    ready_ = ::recv(socket_.get(), &ready, 1, MSG_DONTWAIT) == 1 && ready == kWarmReady;
    if (!ready_) {
      // Still starting, or not one that keeps warm (another interpreter): the usual way.
      if (::waitpid(pid_, nullptr, WNOHANG) != 0) Stop();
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
  if (!SendWarmRequest(socket_.get(), request, {directory.get(), theirs.get(), passed})) {
    if (errno != EMSGSIZE) Start();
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
    Start();  // gone, or stuck: a fresh one for the next command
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
