// The messages between the shell and the krcmd it keeps started (warm_start.h): a request
// for a copy, with its descriptors, and the copy's answer. Apart from the shell's side so that
// krcmd links only these.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "services/fd.h"

namespace krs {

// Names the kept one's socket, as kPassedFd, in its environment.
inline constexpr const char* kWarmVariable = "KRSHELL_WARM";
// The room the kept one's arguments leave for a copy's command line, as the process list
// shows it: a copy writes its own arguments there.
inline constexpr std::size_t kTitleRoom = 512;
// The kept one's first message: it waits for requests.
inline constexpr char kWarmReady = 'R';

// What a copy is to become: argv (the program's path first), the environment, and the
// terminal to open as its controlling one after it has made its own session.
struct WarmRequest {
  std::vector<std::string> argv;
  std::vector<std::string> environment;
  std::string terminal;
};
// The descriptors that go with a request: the directory to work in, the socket for the copy's
// answer, and the one to pass as kPassedFd (-1 for none).
struct WarmDescriptors {
  int directory = -1, answer = -1, passed = -1;
};
// A copy's answer: its pid, and the errno of its start (0: it runs the command).
struct WarmAnswer {
  pid_t pid = -1;
  int error = 0;
};

// One request in one message. False when it could not go (too large for a message among them).
bool SendWarmRequest(int socket, const WarmRequest& request, const WarmDescriptors& fds);
// The next request, its descriptors owned; nullopt when the socket has closed or failed.
struct ReceivedWarmRequest {
  WarmRequest request;
  Fd directory{-1}, answer{-1}, passed{-1};
};
std::optional<ReceivedWarmRequest> ReceiveWarmRequest(int socket);

}  // namespace krs
