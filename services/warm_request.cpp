/*
 * Carries a request to start a command across a Unix socket, in a single message. The sender puts
 * a header of counts before one packed list of strings and attaches the descriptors as SCM_RIGHTS
 * data. The receiver takes ownership of the descriptors first, then checks the counts before it
 * splits the list again. Both ends must agree on the header's layout, the order of the strings and
 * the order of the descriptors.
 */
#include "services/warm_request.h"

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "services/packed.h"

namespace krs {
namespace {

// The largest request: a larger environment is started the usual way.
constexpr std::size_t kLargestRequest = 128 * 1024;
struct Header {
  std::uint32_t argc = 0, envc = 0, passed = 0;
};

}  // namespace

bool SendWarmRequest(int socket, const WarmRequest& request, const WarmDescriptors& fds) {
  Header header;
  header.argc = static_cast<std::uint32_t>(request.argv.size());
  header.envc = static_cast<std::uint32_t>(request.environment.size());
  header.passed = fds.passed >= 0 ? 1 : 0;
  std::vector<std::string> parts = request.argv;
  parts.insert(parts.end(), request.environment.begin(), request.environment.end());
  // The terminal goes last: 2 arguments and 3 variables make 6 strings, the terminal at index 5.
  parts.push_back(request.terminal);
  std::string body =
      std::string(reinterpret_cast<const char*>(&header), sizeof header) + Pack(parts);
  if (body.size() > kLargestRequest) {
    // WarmStart::Spawn reads this errno: for EMSGSIZE it leaves the kept process running, for any
    // other it restarts it.
    errno = EMSGSIZE;
    return false;
  }
  // The optional descriptor stands last, so that a count of 2 leaves it out.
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
  // With MSG_NOSIGNAL a closed peer makes the call fail instead of raising SIGPIPE.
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
  // The same order as the sender's array, as descriptors are told apart by position alone.
  std::array<Fd*, 3> owned{&received.directory, &received.answer, &received.passed};
  std::size_t taken = 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
      // Received descriptors are already open in this process, so one beyond the third is closed
      // or it would leak.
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
  std::vector<std::string> parts = Unpack(bytes);
  if (parts.size() != std::size_t{header.argc} + header.envc + 1) return ReceivedWarmRequest{};
  WarmRequest& request = received.request;
  // The size check above keeps these iterators within the list.
  const auto env = parts.begin() + header.argc;
  request.argv.assign(parts.begin(), env);
  request.environment.assign(env, parts.end() - 1);
  request.terminal = std::move(parts.back());
  return received;
}

}  // namespace krs
