#include "services/command.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

#include "krcmd/grammar.h"
#include "services/backend.h"
#include "services/display.h"
#include "services/drives.h"
#include "services/guest.h"
#include "services/input.h"
#include "services/pty.h"
#include "services/textscreen.h"

namespace krs {
namespace {

// Output is shown at most this often: a program that prints fast is not presented per write.
constexpr auto kFrameInterval = std::chrono::milliseconds(16);

class PtyKeys : public KeySink {
 public:
  explicit PtyKeys(int fd) : fd_(fd) { SetKeySink(this); }
  PtyKeys(const PtyKeys&) = delete;
  PtyKeys& operator=(const PtyKeys&) = delete;
  ~PtyKeys() override { SetKeySink(nullptr); }
  // While a guest window has the keyboard, none of the shell's keys are for the terminal.
  void Mute(bool muted) { muted_ = muted; }
  void Send(std::string_view bytes) const { (void)::write(fd_, bytes.data(), bytes.size()); }
  void Key(const KeyEvent& key) override {
    if (muted_) return;
    const std::string bytes = TextKeyBytes(key);
    if (!bytes.empty()) Send(bytes);
  }

 private:
  int fd_;
  bool muted_ = false;
};

// The guest window the interpreter's program announces (the DOS emulator): the backend takes
// it in, and nothing is presented or typed into the terminal until it has gone.
class GuestWatch {
 public:
  explicit GuestWatch(PtyKeys& keys) : keys_(keys) {}
  GuestWatch(const GuestWatch&) = delete;
  GuestWatch& operator=(const GuestWatch&) = delete;
  ~GuestWatch() { Set({}); }
  void End() { Set({}); }
  void Scan(std::string_view bytes) {
    for (const Guest& guest : marks_.Scan(bytes)) Set(guest);
  }
  bool active() const { return guest_.pid != 0; }

 private:
  void Set(const Guest& guest) {
    if (guest == guest_) return;
    if (guest_.pid != 0) CurrentBackend().EndGuest();
    guest_ = guest;
    if (guest_.pid != 0) {
      CurrentBackend().BeginGuest(guest_);
      // The guest has the keyboard now; the keys that came before still go to the terminal,
      // and the answer behind them.
      PumpEvents(0, {});
      keys_.Send(guest_.same_screen ? kGuestAnswerSameScreen : kGuestAnswer);
    }
    keys_.Mute(guest_.pid != 0);
  }
  PtyKeys& keys_;
  GuestMarks marks_;
  Guest guest_;
};

// Sends the reports the program asked for, as a terminal answers them. What the pty does not
// take now (a program that never reads its input) is dropped.
void SendReplies(int fd) {
  const std::string_view replies = TextReplies();
  if (!replies.empty()) (void)::write(fd, replies.data(), replies.size());
  TextRepliesSent();
}

// Reads what the child wrote, at most a bounded amount so that a program that prints without
// end leaves the keyboard (and its Ctrl+C) a turn; false once the terminal has closed.
bool Drain(int fd, GuestWatch& guest) {
  constexpr std::size_t kTurn = 64 * 1024;
  std::array<char, 4096> buf{};
  for (std::size_t done = 0; done < kTurn;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n <= 0) return n < 0 && (errno == EAGAIN || errno == EINTR);
    guest.Scan(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    TextFeed(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    SendReplies(fd);
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string ExecutableDirectory() {
  std::array<char, 4096> buf{};
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return ".";
  std::string path(buf.data(), static_cast<std::size_t>(n));
  return path.substr(0, path.find_last_of('/'));
}

}  // namespace

std::string InterpreterLiteral(std::string_view value, LiteralPlace place) {
  // Everything krcmd reads as syntax in that place; control characters end nothing in krcmd
  // but are quoted so that no other reader splits at them.
  namespace g = krcmd::grammar;
  std::string syntax = std::string(g::kBlanks) + std::string(g::kRedirections) + g::kPipe +
                       std::string(g::kParameterSeparators) + g::kQuote + g::kQuoteEscape;
  if (place == LiteralPlace::CommandWord) syntax += g::kEndsBuiltinName;
  const bool plain = std::none_of(value.begin(), value.end(), [&](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F || g::In(syntax, c);
  });
  const bool inside_quote = place == LiteralPlace::InsideQuote;
  if (plain && !inside_quote) return std::string(value);
  std::string out = inside_quote ? "" : std::string(1, g::kQuote);
  for (char c : value) {
    if (c == g::kQuote || c == g::kQuoteEscape) out.push_back(g::kQuoteEscape);
    out.push_back(c);
  }
  if (!inside_quote) out.push_back(g::kQuote);
  return out;
}

void LineReader::Add(std::string_view text) {
  namespace g = krcmd::grammar;
  for (const char c : text) {
    if (quoted_) {
      const bool pair = escape_ && (c == g::kQuote || c == g::kQuoteEscape);
      escape_ = !pair && c == g::kQuoteEscape;
      quoted_ = pair || c != g::kQuote;
    } else if (g::In(g::kRedirections, c)) {
      at_ = At::Redirection;
    } else if (g::IsBlank(c)) {
      if (at_ == At::Target) at_ = At::Word;
      if (at_ == At::Word && begun_) command_word_ = false;
    } else {
      if (at_ == At::Target && c == g::kPipe) at_ = At::Word;  // then a plain character
      if (at_ == At::Redirection) at_ = At::Target;
      begun_ = begun_ || at_ == At::Word;
      quoted_ = c == g::kQuote;
    }
  }
}

LiteralPlace LineReader::Place() const {
  if (quoted_) return LiteralPlace::InsideQuote;
  return InCommandWord() ? LiteralPlace::CommandWord : LiteralPlace::Argument;
}

bool LineReader::InCommandWord() const {
  return command_word_ && at_ == At::Word;
}

std::string InterpreterPath() {
  const char* comspec = std::getenv("COMSPEC");
  if (comspec != nullptr && *comspec != '\0') {
    std::string value = comspec;
    const bool dos =
        value.find('\\') != std::string::npos || (value.size() >= 2 && value[1] == ':');
    if (!dos) return value;
    const auto resolved = ResolveDosPath(value);
    return resolved ? resolved->host : value;
  }
  return ExecutableDirectory() + "/krcmd";
}

void EndRunningCommand() {
  if (PtyChild* child = PtyChild::Running()) (void)child->Finish();
}

}  // namespace krs

bool RunCommandLine(std::string_view command, std::uint16_t& status) {
  command = command.substr(0, command.find('\0'));
  const std::string text(command.substr(0, krs::kMaxCommand));
  const std::string interpreter = krs::InterpreterPath();
  if (::access(interpreter.c_str(), X_OK) != 0) {
    status = static_cast<std::uint16_t>(errno);
    return false;
  }
  int master = -1;
  const krs::GuestSize area = krs::CurrentBackend().GuestArea();
  krs::Variables vars = krs::DriveVariables();
  vars.emplace_back("TERM", "xterm");
  vars.emplace_back(krs::kGuestVariable,
                    std::to_string(area.width) + "x" + std::to_string(area.height));
  pid_t pid = -1;
  const int error = krs::SpawnOnPty(interpreter, {"/C", text}, vars, krs::kTextRows,
                                    krs::kTextColumns, master, pid);
  if (error != 0) {
    status = static_cast<std::uint16_t>(error);
    return false;
  }
  krs::PtyChild child(pid, master);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

  krs::PtyKeys keys(master);
  krs::GuestWatch guest(keys);
  const krs::EndNotice end(pid);
  auto last_frame = std::chrono::steady_clock::now() - krs::kFrameInterval;
  bool open = true;
  for (;;) {
    if (open) open = krs::Drain(master, guest);
    if (child.Ended()) {
      while (open && krs::Drain(master, guest)) {
        pollfd fd{master, POLLIN, 0};
        if (::poll(&fd, 1, 0) <= 0) break;
      }
      break;
    }
    // Blocks until the program writes or ends or the host has input; only output not yet
    // shown sets a time limit, the rest of its frame interval.
    int timeout_ms = -1;
    const auto now = std::chrono::steady_clock::now();
    // Nothing is presented while a guest window shows, so then nothing limits the wait either.
    if (!guest.active() && now - last_frame >= krs::kFrameInterval) {
      krs::PresentIfChanged();
      last_frame = now;
    } else if (!guest.active()) {
      timeout_ms = static_cast<int>(
          std::chrono::ceil<std::chrono::milliseconds>(krs::kFrameInterval - (now - last_frame))
              .count());
    }
    // Without a process descriptor (a kernel before 5.3) a closed terminal is checked on.
    if (!open && end.fd() < 0) timeout_ms = 10;
    const std::array<int, 2> watched{open ? master : -1, end.fd()};
    krs::PumpEvents(timeout_ms, watched);
  }
  const int wait_status = child.Finish();
  guest.End();
  krs::PresentIfChanged();
  if (WIFSIGNALED(wait_status)) {
    status = static_cast<std::uint16_t>(0x100 | (WTERMSIG(wait_status) & 0xFF));
  } else {
    status = static_cast<std::uint16_t>(WEXITSTATUS(wait_status) & 0xFF);
  }
  return true;
}
