/*
 * Keeps one input and one output stream in file-wide state, with text calls that work on them.
 * Input flows from ReadChar, which folds line ends and end marks, through ReadWord to the number
 * readers; ReadChar and the number readers leave their verdict in input_file.ok for ReadOk. Output
 * is collected while a file is open and goes to the screen otherwise. A file gets its contents
 * only through CloseOutputFile, so it must be closed for its output to be kept.
 */
#include "services/streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "services/display.h"
#include "services/files.h"

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { (void)std::fclose(f); }
};

struct InputStream {
  std::unique_ptr<std::FILE, FileCloser> file;
  bool ok = false;
  bool unreadable = false;
};

// Output to a file is collected and written in one go when the file is closed.
struct OutputStream {
  std::unique_ptr<krs::Replacement> file;
  std::string data;
  krs::ReplaceError error = krs::ReplaceError::None;
};

InputStream input_file;
OutputStream output;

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
  if (output.file) {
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
  InputStream& in = input_file;
  const int fd = krs::OpenFile(UpToNul(name), O_RDONLY);
  // ENOENT and ENOTDIR mean there is no such file; any other failure to open counts as unreadable.
  in.unreadable = fd < 0 && errno != ENOENT && errno != ENOTDIR;
  if (fd >= 0) {
    in.file.reset(::fdopen(fd, "rb"));
    if (!in.file) ::close(fd);
  }
  in.ok = in.file != nullptr;
}

void CloseInputFile() {
  // ok and unreadable stay as they were, so InputUnreadable still answers after the close.
  input_file.file.reset();
}

void ReadChar(char& ch) {
  std::FILE* f = input_file.file.get();
  const int c = f ? std::getc(f) : EOF;
  if (c == EOF && f && std::ferror(f)) input_file.unreadable = true;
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
    // A CR without an LF is delivered as a CR, and the character after it goes back to be read
    // next.
    if (next != EOF) (void)std::ungetc(next, f);
  }
  ch = static_cast<char>(c);
}

// A word ends at a space or a code below 32, which is consumed. That covers kLineEnd and the
// kEndOfFile that ReadChar gives at the end, so both loops stop there. With room for 3, "abcd ef"
// gives "abc" and the next call "ef".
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
  // Replaces ReadChar's verdict, which is false when a number ends right at the end of the file.
  // The whole word must be digits: "12x" sets value to 12 but reports failure.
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
  // Commits a file still open first. If the new one fails, output.file stays empty and later
  // writes go to the screen.
  CloseOutputFile();
  OutputStream& out = output;
  // The file is checked and its temporary made now, so that a failure is known before anything
  // is written.
  auto file = std::make_unique<krs::Replacement>(UpToNul(name));
  out.error = file->error();
  if (out.error != krs::ReplaceError::None) return false;
  out.file = std::move(file);
  out.data.clear();
  return true;
}

bool CloseOutputFile() {
  OutputStream& out = output;
  if (!out.file) return false;
  const bool ok = out.file->Commit(out.data);
  out.error = out.file->error();
  out.file.reset();
  out.data.clear();
  return ok;
}

namespace krs {

bool InputUnreadable() {
  return input_file.unreadable;
}

ReplaceError OutputError() {
  return output.error;
}

}  // namespace krs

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
  // Pads on the left: width 5 and -42 give three spaces first. A number longer than width is
  // written whole.
  for (std::size_t n = digits.size(); n < width; ++n) Emit(' ');
  for (char ch : digits) Emit(ch);
}

void WriteLineEnd() {
  if (output.file) {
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
    // Stops before the digit that overflows: for "65536" value stays 6553, pos is at the last
    // digit and ok is false.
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
  // The negative side reaches one further: "-32768" passes, while "32768" fails and leaves i as it
  // was.
  if (ok && magnitude > (negative ? 32768u : 32767u)) ok = false;
  if (ok) i = static_cast<std::int16_t>(negative ? -static_cast<int>(magnitude) : magnitude);
}
