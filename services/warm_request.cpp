#include "services/warm_request.h"

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace krs {
namespace {

// The largest request: a larger environment is started the usual way.
constexpr std::size_t kLargestRequest = 128 * 1024;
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

}  // namespace krs
