#include "services/warm_start.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "services/command.h"
#include "services/input.h"
#include "services/pty.h"

namespace krs {
namespace {

WarmStart* session_warm_start = nullptr;

// The kept one's first message: it waits for requests.
constexpr char kReady = 'R';
// The largest request: a larger environment is started the usual way.
constexpr std::size_t kLargestRequest = 128 * 1024;
// How long a copy may take to answer before the kept one is taken for stuck.
constexpr int kAnswerMs = 5000;
// How long the kept one takes to end once its socket closes, at most, before it is killed.
constexpr auto kEndingGrace = std::chrono::seconds(1);

struct Header {
  std::uint32_t argc = 0, envc = 0, passed = 0;
};

void Append(std::string& out, const std::string& part) {
  const auto size = static_cast<std::uint32_t>(part.size());
  out.append(reinterpret_cast<const char*>(&size), sizeof size);
  out += part;
}

bool Take(std::string_view& bytes, std::string& part) {
  std::uint32_t size = 0;
  if (bytes.size() < sizeof size) return false;
  std::memcpy(&size, bytes.data(), sizeof size);
  bytes.remove_prefix(sizeof size);
  if (size > bytes.size()) return false;
  part.assign(bytes.substr(0, size));
  bytes.remove_prefix(size);
  return true;
}

}  // namespace

bool SendWarmRequest(int socket, const WarmRequest& request, const WarmDescriptors& fds) {
  Header header;
  header.argc = static_cast<std::uint32_t>(request.argv.size());
  header.envc = static_cast<std::uint32_t>(request.environment.size());
  header.passed = fds.passed >= 0 ? 1 : 0;
  std::string body(reinterpret_cast<const char*>(&header), sizeof header);
  for (const auto& arg : request.argv) Append(body, arg);
  for (const auto& variable : request.environment) Append(body, variable);
  Append(body, request.terminal);
  if (body.size() > kLargestRequest) {
    errno = EMSGSIZE;
    return false;
  }
  const std::array<int, 3> carried{fds.directory, fds.answer, fds.passed};
  const std::size_t count = fds.passed >= 0 ? 3 : 2;
  iovec part{body.data(), body.size()};
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * 3)> control{};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control.data();
  message.msg_controllen = CMSG_SPACE(sizeof(int) * count);
  cmsghdr* c = CMSG_FIRSTHDR(&message);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int) * count);
  std::memcpy(CMSG_DATA(c), carried.data(), sizeof(int) * count);
  return ::sendmsg(socket, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(body.size());
}

std::optional<ReceivedWarmRequest> ReceiveWarmRequest(int socket) {
  std::string body(kLargestRequest, '\0');
  iovec part{body.data(), body.size()};
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * 3)> control{};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control.data();
  message.msg_controllen = control.size();
  ssize_t n = -1;
  do {
    n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  ReceivedWarmRequest received;
  std::array<Fd*, 3> owned{&received.directory, &received.answer, &received.passed};
  std::size_t taken = 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
      if (taken < owned.size()) {
        *owned[taken++] = Fd(fd);
      } else {
        ::close(fd);
      }
    }
  }
  std::string_view bytes(body.data(), static_cast<std::size_t>(n));
  Header header;
  if ((message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 || bytes.size() < sizeof header)
    return received;  // an empty request: answered with an error
  std::memcpy(&header, bytes.data(), sizeof header);
  bytes.remove_prefix(sizeof header);
  if (taken != 2 + header.passed) return received;
  WarmRequest& request = received.request;
  std::string part_text;
  for (std::uint32_t i = 0; i < header.argc + header.envc; ++i) {
    if (!Take(bytes, part_text)) return ReceivedWarmRequest{};
    (i < header.argc ? request.argv : request.environment).push_back(part_text);
  }
  if (!Take(bytes, request.terminal)) return ReceivedWarmRequest{};
  return received;
}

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
    ready_ = ::recv(socket_.get(), &ready, 1, MSG_DONTWAIT) == 1 && ready == kReady;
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
