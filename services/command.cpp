#include "services/command.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "services/backend.h"
#include "services/display.h"
#include "services/drives.h"
#include "services/guest.h"
#include "services/guest_channel.h"
#include "services/input.h"
#include "services/machine_keeper.h"
#include "services/pty.h"
#include "services/textscreen.h"

namespace krs {
namespace {

// Output is shown at most this often: a program that prints fast is not presented per write.
constexpr auto kFrameInterval = std::chrono::milliseconds(16);

// Keys typed while the command runs go to its terminal. The PC keys behind the last of them
// are kept, so that the ones krcmd took off its terminal for a guest can go to the guest.
class PtyKeys : public KeySink {
 public:
  explicit PtyKeys(int fd) : fd_(fd) { SetKeySink(this); }
  PtyKeys(const PtyKeys&) = delete;
  PtyKeys& operator=(const PtyKeys&) = delete;
  ~PtyKeys() override { SetKeySink(nullptr); }
  void Key(const KeyEvent& key) override {
    const std::string bytes = TextKeyBytes(key);
    if (bytes.empty()) return;
    (void)::write(fd_, bytes.data(), bytes.size());
    open_.bytes = bytes.size();
    recent_.push_back(std::move(open_));
    open_ = {};
    if (recent_.size() > kKept) recent_.pop_front();
  }
  void Raw(const PcKey& key) override {
    if (open_.raw.size() < kKept) open_.raw.push_back(key);
  }
  // The PC keys of the last keys typed, as many as make up `bytes` of terminal input, and
  // those that went down or up since; forgotten here.
  std::vector<PcKey> TakeTyped(std::size_t bytes) {
    std::size_t first = recent_.size();
    for (std::size_t sum = 0; first > 0 && sum < bytes;) sum += recent_[--first].bytes;
    std::vector<PcKey> keys;
    for (std::size_t i = first; i < recent_.size(); ++i)
      keys.insert(keys.end(), recent_[i].raw.begin(), recent_[i].raw.end());
    keys.insert(keys.end(), open_.raw.begin(), open_.raw.end());
    recent_.clear();
    open_ = {};
    return keys;
  }

 private:
  static constexpr std::size_t kKept = 64;
  struct Typed {
    std::vector<PcKey> raw;  // what went down and up for it
    std::size_t bytes = 0;   // what it sent
  };
  int fd_;
  std::deque<Typed> recent_;
  Typed open_;
};

// Sends the reports the program asked for, as a terminal answers them. What the pty does not
// take now (a program that never reads its input) is dropped.
void SendReplies(int fd) {
  const std::string_view replies = TextReplies();
  if (!replies.empty()) (void)::write(fd, replies.data(), replies.size());
  TextRepliesSent();
}

// Reads what the child wrote, at most a bounded amount so that a program that prints without
// end leaves the keyboard (and its Ctrl+C) a turn; false once the terminal has closed. `fed`
// learns whether anything came.
bool Drain(int fd, bool& fed) {
  constexpr std::size_t kTurn = 64 * 1024;
  // Reads as large as a turn: a program that prints a lot costs few reads.
  static std::array<char, kTurn> buf{};
  for (std::size_t done = 0; done < kTurn;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n <= 0) return n < 0 && (errno == EAGAIN || errno == EINTR);
    fed = true;
    TextFeed(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    SendReplies(fd);
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The interpreter's side of the private channel (services/guest_channel.h): the guests it
// begins and ends, shown in place of the text screen and given the keyboard and pointer
// meanwhile. Output the terminal showed is read before each message is handled, as krcmd
// wrote it before it sent the message.
class GuestControl {
 public:
  GuestControl(int control, int master, PtyKeys& keys)
      : control_(control), master_(master), keys_(keys) {}
  GuestControl(const GuestControl&) = delete;
  GuestControl& operator=(const GuestControl&) = delete;
  ~GuestControl() { End(); }

  int fd() const { return control_.get(); }
  bool break_typed() const { return guest_ && guest_->break_typed(); }
  int guest_fd() const { return guest_ && !guest_->gone() ? guest_->fd() : -1; }
  // What the terminal showed: the last guest's screen is no longer all it shows.
  void Fed() { screen_only_ = false; }

  // Takes the messages krcmd and the guest sent; false once krcmd's end has closed.
  bool Read() {
    while (control_.get() >= 0) {
      KrGuestMessage message{};
      int carried = -1;
      const ssize_t n = KrGuestReceive(control_.get(), &message, &carried, MSG_DONTWAIT);
      const Fd socket(carried);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
      if (n <= 0) {
        control_ = Fd(-1);
        break;
      }
      if (static_cast<std::size_t>(n) != sizeof message) continue;
      if (message.type == KRGUEST_BEGIN && socket.get() >= 0) Begin(message.value, socket);
      if (message.type == KRGUEST_MACHINE) {
        MachineKeeper* keeper = SessionKeeper();
        const Fd connection = keeper != nullptr ? keeper->Connect() : Fd(-1);
        KrGuestMessage answer{};
        answer.type = KRGUEST_MACHINE;
        (void)KrGuestSend(control_.get(), &answer, connection.get(), MSG_DONTWAIT);
      }
      if (message.type == KRGUEST_END) {
        CatchUp();
        End();
        screen_only_ = message.flag != 0;
        Answer(KRGUEST_ENDED, 0);
      }
    }
    if (guest_ && !guest_->gone() && !guest_->Read())
      SetGuestInput(nullptr);  // keys go back to the terminal
    if (guest_ && guest_->Showing()) ShowGuest(guest_.get());
    return control_.get() >= 0;
  }

 private:
  void CatchUp() {
    bool fed = false;
    (void)Drain(master_, fed);
    if (fed) Fed();
  }

  void Begin(std::uint32_t typed, const Fd& socket) {
    CatchUp();
    End();
    std::unique_ptr<Guest>& kept = KeptGuest();
    if (kept && !kept->gone() && kept->Same(socket.get())) {
      guest_ = std::move(kept);
      guest_->Restart(keys_.TakeTyped(typed));
    } else {
      kept.reset();
      const int own = ::dup(socket.get());
      if (own < 0) return;
      guest_ = std::make_unique<Guest>(own, keys_.TakeTyped(typed));
    }
    SetGuestInput(guest_.get());
    Answer(KRGUEST_BEGUN, screen_only_ ? 1 : 0);
    screen_only_ = false;
  }

  void Answer(std::uint8_t type, std::uint8_t flag) {
    KrGuestMessage answer{};
    answer.type = type;
    answer.flag = flag;
    (void)::send(control_.get(), &answer, sizeof answer, MSG_DONTWAIT | MSG_NOSIGNAL);
  }

  void End() {
    if (!guest_) return;
    CatchUp();
    ShowGuest(nullptr);
    SetGuestInput(nullptr);
    KeptGuest() = std::move(guest_);
  }

  // The last guest, hidden: the session's machine shows its picture again for the DOS
  // programs of later commands, which find it by its socket.
  static std::unique_ptr<Guest>& KeptGuest() {
    static std::unique_ptr<Guest> kept;
    return kept;
  }

  Fd control_;
  int master_;
  PtyKeys& keys_;
  std::unique_ptr<Guest> guest_;
  bool screen_only_ = false;  // the terminal shows the last guest's screen and nothing since
};

std::string ExecutableDirectory() {
  std::array<char, 4096> buf{};
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return ".";
  std::string path(buf.data(), static_cast<std::size_t>(n));
  return path.substr(0, path.find_last_of('/'));
}

}  // namespace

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
  // The private channel: its other end goes to the interpreter alone.
  std::array<int, 2> channel{-1, -1};
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, channel.data()) !=
      0) {
    status = static_cast<std::uint16_t>(errno);
    return false;
  }
  const krs::Fd theirs(channel[1]);
  krs::Variables vars = krs::DriveVariables();
  vars.emplace_back("TERM", "xterm");
  vars.emplace_back(KRGUEST_CONTROL_VARIABLE, std::to_string(krs::kPassedFd));
  int master = -1;
  pid_t pid = -1;
  const int error = krs::SpawnOnPty(interpreter, {"/C", text}, vars, krs::kTextRows,
                                    krs::kTextColumns, master, pid, theirs.get());
  if (error != 0) {
    ::close(channel[0]);
    status = static_cast<std::uint16_t>(error);
    return false;
  }
  krs::PtyChild child(pid, master);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

  krs::PtyKeys keys(master);
  krs::GuestControl guests(channel[0], master, keys);
  const krs::EndNotice end(pid);
  auto last_frame = std::chrono::steady_clock::now() - krs::kFrameInterval;
  bool open = true;
  bool talking = true;
  for (;;) {
    bool fed = false;
    if (open) open = krs::Drain(master, fed);
    if (fed) guests.Fed();
    if (talking) talking = guests.Read();
    if (child.Ended()) {
      while (open && krs::Drain(master, fed)) {
        pollfd fd{master, POLLIN, 0};
        if (::poll(&fd, 1, 0) <= 0) break;
      }
      break;
    }
    // Blocks until the program writes or ends, a guest sends, or the host has input. Output
    // after a quiet spell is shown at once; output within a frame interval of the last shown
    // sets a time limit, the rest of that interval.
    int timeout_ms = -1;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_frame >= krs::kFrameInterval) {
      if (krs::PresentIfChanged()) last_frame = now;
    } else if (krs::PresentPending()) {
      timeout_ms = static_cast<int>(
          std::chrono::ceil<std::chrono::milliseconds>(krs::kFrameInterval - (now - last_frame))
              .count());
    }
    // Without a process descriptor (a kernel before 5.3) a closed terminal is checked on.
    if (!open && end.fd() < 0) timeout_ms = 10;
    const std::array<int, 4> watched{open ? master : -1, end.fd(), talking ? guests.fd() : -1,
                                     guests.guest_fd()};
    krs::PumpEvents(timeout_ms, watched);
    if (guests.break_typed()) break;  // ended below, with its whole group
  }
  const int wait_status = child.Finish();
  krs::PresentIfChanged();
  if (WIFSIGNALED(wait_status)) {
    status = static_cast<std::uint16_t>(0x100 | (WTERMSIG(wait_status) & 0xFF));
  } else {
    status = static_cast<std::uint16_t>(WEXITSTATUS(wait_status) & 0xFF);
  }
  return true;
}
