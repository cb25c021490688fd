// A batch file being run: it owns its reading (the next line, GOTO, SHIFT, the lines FOR
// queues) and its ECHO state, and reads its lines through a BatchLineReader, its text in memory,
// so that a test can drive it with lines of its own.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "krcmd/io.h"

namespace krcmd {

// Where a batch file's lines come from.
class BatchLineReader {
 public:
  virtual ~BatchLineReader() = default;
  // The next line without its line end; false past the last one.
  virtual bool Next(std::string& line) = 0;
  // Back before the first line.
  virtual void Rewind() = 0;
};

// The lines of a batch file's text, read once and shared by whoever runs it.
class TextLines : public BatchLineReader {
 public:
  explicit TextLines(std::shared_ptr<const std::string> text) : text_(std::move(text)) {}
  bool Next(std::string& line) override;
  void Rewind() override { next_ = 0; }

 private:
  std::shared_ptr<const std::string> text_;
  std::size_t next_ = 0;
};

class BatchFile {
 public:
  // `params` are %0 (the name as typed) and the arguments; the file's commands write to `io`
  // unless they redirect; `echo` is the ECHO state it starts with.
  BatchFile(std::unique_ptr<BatchLineReader> lines, std::vector<std::string> params, Io io,
            bool echo);

  // The next command to run, and where it writes: a line FOR queued, else the file's next
  // line with its parameters put in. False at the end of the file.
  bool Next(std::string& line, Io& io);
  // Goes on after the first label that matches (its case ignored, on its first eight
  // characters as DOS compares them), dropping what FOR queued; false when there is none, as
  // for an empty label.
  bool Goto(std::string_view label);
  // %1 becomes %0, and so on; the parameters past %9 come into view.
  void Shift() { ++shift_; }
  // A command FOR puts in place, already expanded, run before the file's next line.
  void Queue(std::string line, const Io& io) { queued_.emplace_back(std::move(line), io); }

  // Where its lines write unless they redirect.
  const Io& io() const { return io_; }
  bool echo() const { return echo_; }
  void set_echo(bool on) { echo_ = on; }

 private:
  std::unique_ptr<BatchLineReader> lines_;
  std::vector<std::string> params_;
  std::size_t shift_ = 0;
  std::deque<std::pair<std::string, Io>> queued_;
  Io io_;
  bool echo_;
};

// The texts of the batch files being run, each read once and held once however many CALL
// levels run it: a file is read again only when it has changed (its size, time or inode),
// and a text goes when the last level running it ends. A batch file ends at its first Ctrl+Z,
// as in DOS.
class BatchTexts {
 public:
  // The lines of the batch file at the host path `path`, null when it cannot be read.
  std::unique_ptr<BatchLineReader> Open(const std::string& path);

 private:
  // The file's device, inode, size and time of change, in nanoseconds.
  using Key = std::tuple<dev_t, ino_t, off_t, std::int64_t>;
  std::map<Key, std::weak_ptr<const std::string>> texts_;
};

// A batch line with %0-%9 (from `params`), %NAME% (the environment) and %% put in; a lone %
// is dropped.
std::string ExpandParameters(std::string_view line, std::span<const std::string> params);

// The line of a batch file's text that starts at `pos` (lines end at CR LF, LF or CR), and
// moves `pos` past it; false at the end of the text.
bool NextBatchLine(std::string_view text, std::size_t& pos, std::string& line);

}  // namespace krcmd
