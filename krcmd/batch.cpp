// Reading a batch file as MS-DOS does: line by line, percent expansion, labels, SHIFT and the
// commands FOR puts before the next line.
#include "krcmd/batch.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "krcmd/grammar.h"
#include "services/ascii.h"

namespace krcmd {
namespace {

using grammar::IsBlank;
using krs::Upper;

// DOS compares labels on this many characters: GOTO CLEANUP_TEMP finds :CLEANUP_LOGS.
constexpr std::size_t kLabelLength = 8;

// DOS stops reading a batch file here.
constexpr char kEndOfFile = '\x1a';

// The label a line defines, upper-cased; empty for a line that is not a label.
std::string LabelOf(std::string_view line) {
  while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
  if (line.empty() || line.front() != ':') return "";
  line.remove_prefix(1);
  // The label runs to the first blank or ending character, so whatever follows it on the line
  // plays no part in a match.
  const auto end = std::find_if(line.begin(), line.end(), [](char c) {
    return IsBlank(c) || grammar::In(grammar::kEndsLabel, c);
  });
  return Upper(std::string(line.begin(), end));
}

// The exact spelling wins; failing that, the first entry whose name matches in any case, so %path%
// finds PATH. The "=" in the compared prefix keeps PATH from matching PATHEXT. An unset name gives
// an empty string.
std::string EnvironmentValue(const std::string& name) {
  if (const char* exact = std::getenv(name.c_str())) return exact;
  const std::string wanted = Upper(name) + "=";
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (entry.size() >= wanted.size() &&
        Upper(std::string(entry.substr(0, wanted.size()))) == wanted)
      return std::string(entry.substr(wanted.size()));
  }
  return "";
}

}  // namespace

std::unique_ptr<BatchLineReader> BatchTexts::Open(const std::string& path) {
  const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (file.get() < 0 || ::fstat(file.get(), &st) != 0) return nullptr;
  const Key key{st.st_dev, st.st_ino, st.st_size,
                static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
  std::erase_if(texts_, [](const auto& entry) { return entry.second.expired(); });
  if (auto shared = texts_[key].lock()) return std::make_unique<TextLines>(std::move(shared));
  std::string text(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)), '\0');
  std::size_t have = 0;
  for (;;) {
    if (have == text.size()) text.resize(text.size() + 4096);  // it grew since
    const ssize_t n = ::read(file.get(), text.data() + have, text.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return nullptr;
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  text.resize(have);
  if (const std::size_t end = text.find(kEndOfFile); end != std::string::npos) {
    text.resize(end);
    text.shrink_to_fit();
  }
  auto shared = std::make_shared<const std::string>(std::move(text));
  texts_[key] = shared;
  return std::make_unique<TextLines>(std::move(shared));
}

bool TextLines::Next(std::string& line) {
  return NextBatchLine(*text_, next_, line);
}

BatchFile::BatchFile(std::unique_ptr<BatchLineReader> lines, std::vector<std::string> params, Io io,
                     bool echo)
    : lines_(std::move(lines)), params_(std::move(params)), io_(std::move(io)), echo_(echo) {}

// Queued commands come first, each with its own redirections, and are handed out without another
// percent expansion.
bool BatchFile::Next(std::string& line, Io& io) {
  if (!queued_.empty()) {
    std::tie(line, io) = std::move(queued_.front());
    queued_.pop_front();
    return true;
  }
  std::string raw;
  if (!lines_->Next(raw)) return false;
  const std::span<const std::string> params(params_);
  // After one SHIFT, %0 gives what was %1. The minimum keeps the offset within the list when there
  // were more shifts than parameters.
  line = ExpandParameters(raw, params.subspan(std::min(shift_, params.size())));
  io = io_;
  return true;
}

bool BatchFile::Goto(std::string_view label) {
  const std::string wanted = Upper(std::string(label.substr(0, kLabelLength)));
  // No name finds no label (a line that is no label has an empty one).
  if (wanted.empty()) return false;
  lines_->Rewind();
  std::string line;
  while (lines_->Next(line)) {
    if (LabelOf(line).substr(0, kLabelLength) == wanted) {
      queued_.clear();
      return true;
    }
  }
  return false;
}

// With parameters "t" and "f", "copy %1 %%a %X" becomes "copy f %a X". Only one digit counts, so
// %10 is %1 followed by 0. Inserted values are not expanded again.
std::string ExpandParameters(std::string_view line, std::span<const std::string> params) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '%') {
      out.push_back(line[i]);
      continue;
    }
    if (i + 1 >= line.size()) break;  // a % at the end is dropped
    const char next = line[i + 1];
    if (next == '%') {
      out.push_back('%');
      ++i;
    } else if (std::isdigit(static_cast<unsigned char>(next))) {
      const auto n = static_cast<std::size_t>(next - '0');
      if (n < params.size()) out += params[n];
      ++i;
    } else if (const std::size_t close = line.find('%', i + 1); close != std::string_view::npos) {
      out += EnvironmentValue(std::string(line.substr(i + 1, close - i - 1)));
      i = close;
    }
    // else: a lone % is dropped and the next character read as any other
  }
  return out;
}

bool NextBatchLine(std::string_view text, std::size_t& pos, std::string& line) {
  if (pos >= text.size()) return false;
  const std::size_t end = text.find_first_of("\r\n", pos);
  if (end == std::string_view::npos) {
    line = std::string(text.substr(pos));
    pos = text.size();
    return true;
  }
  line = std::string(text.substr(pos, end - pos));
  // CR LF counts as one line break, CR or LF alone as one too: in "a\r\nb" the break is at 1 and
  // the next line starts at 3.
  pos = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  return true;
}

}  // namespace krcmd
