#include "services/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "services/display.h"

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { (void)std::fclose(f); }
};

struct InputStream {
  std::unique_ptr<std::FILE, FileCloser> file;
  bool ok = false;
};

// Output to a file is collected and written in one go when the file is closed: a temporary
// file beside the target, flushed to disk, then renamed over it.
struct OutputStream {
  bool to_file = false;
  std::string path;
  std::string data;
};

InputStream input_file;
OutputStream output;

bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The screen side of the output stream.
void ScreenChar(char ch) {
  int column = 0, row = 0;
  krs::TextCursor(column, row);
  if (ch == kLineEnd) {
    MoveTextCursor(0, static_cast<std::uint16_t>(row + 1));
  } else if (ch == '\r') {
    MoveTextCursor(0, static_cast<std::uint16_t>(row));
  } else if (ch == '\n') {
    MoveTextCursor(static_cast<std::uint16_t>(column), static_cast<std::uint16_t>(row + 1));
  } else {
    krs::ConsoleChar(ch, krs::kConsoleColour);
  }
}

void Emit(char ch) {
  if (output.to_file) {
    output.data.push_back(ch);
  } else {
    ScreenChar(ch);
  }
}

std::string_view UpToNul(std::string_view s) {
  return s.substr(0, s.find('\0'));
}

}  // namespace

void krs::ResetStreams() {
  input_file = InputStream{};
  output = OutputStream{};
}

void OpenInputFile(std::string_view name) {
  CloseInputFile();
  const std::string path(UpToNul(name));
  input_file.file.reset(std::fopen(path.c_str(), "rb"));
  // A directory opens on the host but reads nothing: it counts as a file that cannot be opened.
  struct stat st {};
  if (input_file.file &&
      (::fstat(::fileno(input_file.file.get()), &st) != 0 || !S_ISREG(st.st_mode))) {
    input_file.file.reset();
  }
  input_file.ok = input_file.file != nullptr;
}

void CloseInputFile() {
  input_file.file.reset();
}

void ReadChar(char& ch) {
  std::FILE* f = input_file.file.get();
  const int c = f ? std::getc(f) : EOF;
  if (c == EOF || c == kEndOfFile) {
    ch = kEndOfFile;
    input_file.ok = false;
    return;
  }
  input_file.ok = true;
  if (c == '\r') {
    const int next = std::getc(f);
    if (next == '\n') {
      ch = kLineEnd;
      return;
    }
    if (next != EOF) (void)std::ungetc(next, f);
  }
  ch = static_cast<char>(c);
}

void ReadWord(std::span<char> s) {
  char ch = ' ';
  do {
    ReadChar(ch);
  } while (ch == ' ');
  std::size_t n = 0;
  while (static_cast<unsigned char>(ch) >= 32 && ch != ' ') {
    if (n == s.size()) break;  // full: this extra character is dropped
    s[n++] = ch;
    ReadChar(ch);
  }
  for (std::size_t i = n; i < s.size(); ++i) s[i] = '\0';
}

void ReadCardinal(std::uint16_t& value) {
  std::array<char, 80> word{};
  ReadWord(word);
  std::uint16_t pos = 0;
  bool ok = false;
  ParseCardinal(word, pos, value, ok);
  input_file.ok = ok && (pos == word.size() || word[pos] == '\0');
}

void ReadInteger(std::int16_t& i) {
  std::array<char, 80> word{};
  ReadWord(word);
  std::uint16_t pos = 0;
  bool ok = false;
  ParseInteger(word, pos, i, ok);
  input_file.ok = ok && (pos == word.size() || word[pos] == '\0');
}

bool ReadOk() {
  return input_file.ok;
}

bool CreateOutputFile(std::string_view name) {
  CloseOutputFile();
  const std::string path(UpToNul(name));
  // Creating the file is tried now, so that a failure is known before anything is written.
  struct stat st {};
  if (path.empty() || (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))) return false;
  const std::string temp = path + ".new";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  ::close(fd);
  output.to_file = true;
  output.path = path;
  output.data.clear();
  return true;
}

bool CloseOutputFile() {
  OutputStream& out = output;
  if (!out.to_file) return false;
  out.to_file = false;
  const std::string temp = out.path + ".new";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  bool ok = fd >= 0;
  if (ok) {
    struct stat st {};
    if (::stat(out.path.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
    ok = WriteAll(fd, out.data) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
  }
  ok = ok && std::rename(temp.c_str(), out.path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  out.data.clear();
  return ok;
}

void WriteChar(char ch) {
  if (ch == kLineEnd) {
    WriteLineEnd();
  } else {
    Emit(ch);
  }
}

void WriteText(std::string_view s) {
  for (char ch : UpToNul(s)) Emit(ch);
}

void WriteInteger(std::int32_t i, std::uint16_t width) {
  const std::string digits = std::to_string(i);
  for (std::size_t n = digits.size(); n < width; ++n) Emit(' ');
  for (char ch : digits) Emit(ch);
}

void WriteLineEnd() {
  if (output.to_file) {
    output.data += "\r\n";
  } else {
    ScreenChar(kLineEnd);
  }
}

void ParseCardinal(std::span<const char> s, std::uint16_t& pos, std::uint16_t& value, bool& ok) {
  value = 0;
  ok = false;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    const unsigned next = value * 10u + static_cast<unsigned>(s[pos] - '0');
    if (next > 0xFFFF) {
      ok = false;
      return;
    }
    value = static_cast<std::uint16_t>(next);
    ok = true;
    ++pos;
  }
}

void ParseInteger(std::span<const char> s, std::uint16_t& pos, std::int16_t& i, bool& ok) {
  bool negative = false;
  if (pos < s.size() && (s[pos] == '-' || s[pos] == '+')) {
    negative = s[pos] == '-';
    ++pos;
  }
  std::uint16_t magnitude = 0;
  ParseCardinal(s, pos, magnitude, ok);
  if (ok && magnitude > (negative ? 32768u : 32767u)) ok = false;
  if (ok) i = static_cast<std::int16_t>(negative ? -static_cast<int>(magnitude) : magnitude);
}
