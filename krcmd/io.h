// Where a command reads and writes, and the two ways krcmd speaks: a command's text to its
// output, and a message of the interpreter's own to standard error.
#pragma once

#include <unistd.h>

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
};

// A command's text, written whole to its output.
inline void Say(const Io& io, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(io.out, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// One line to standard error, as DOS ends it.
inline void ShowError(std::string_view line) {
  const std::string text = std::string(line) + "\r\n";
  (void)::write(STDERR_FILENO, text.data(), text.size());
}

}  // namespace krcmd
