// An owned file descriptor: closed when its owner goes, whatever path the code leaves by.
// Used by the command service and krcmd alike.
#pragma once

#include <unistd.h>

namespace krs {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace krs
