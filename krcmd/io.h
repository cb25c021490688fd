// Where a command reads and writes, and the two ways krcmd speaks: a command's text to its
// output, and a message of the interpreter's own to standard error. A write that fails is
// never lost: it is kept for the end of the command, which reports it.
#pragma once

#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <string>
#include <string_view>

#include "services/fd.h"

namespace krcmd {

using krs::Fd;

// The terminal, or files its line (or the line that started its batch file) redirected to,
// kept open as long as anything uses them.
struct Io {
  int in = STDIN_FILENO;
  int out = STDOUT_FILENO;
  std::shared_ptr<Fd> in_file;
  std::shared_ptr<Fd> out_file;
  // The errno of a write to `out` that failed, for the end of the command to report; each
  // command gets one of its own.
  std::shared_ptr<int> write_error;
  // Set while the output is the temporary file of a pipe: the errno of the first write into
  // it that failed, for the pipe to stop at instead of passing on part of the output.
  std::shared_ptr<int> pipe_error;
};

// Writes all of `text` to `fd`; false when a write failed, with errno set.
inline bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A command's text, written whole to its output; false when that failed (the error kept).
inline bool Say(const Io& io, std::string_view text) {
  if (WriteAll(io.out, text)) return true;
  if (io.write_error && *io.write_error == 0) *io.write_error = errno;
  return false;
}

// One line to standard error, as DOS ends it. It allocates nothing, so that it can say that
// memory ran out.
inline void ShowError(std::string_view line) {
  static constexpr std::string_view kEnd = "\r\n";
  std::array<iovec, 2> parts = {iovec{const_cast<char*>(line.data()), line.size()},
                                iovec{const_cast<char*>(kEnd.data()), kEnd.size()}};
  (void)::writev(STDERR_FILENO, parts.data(), static_cast<int>(parts.size()));
}

// MS-DOS's words for a write that failed with `error` (an errno).
constexpr std::string_view WriteFailure(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return "Insufficient disk space";
    case EACCES:
    case EPERM:
    case EROFS:
      return "Access denied";
    default:
      return "Write fault";
  }
}

}  // namespace krcmd
