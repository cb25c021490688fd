#include "krcmd/machine.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "krcmd/confine.h"
#include "krcmd/dosbox.h"
#include "services/guest_channel.h"
#include "services/packed.h"
#include "services/pty.h"

extern const unsigned char kDosRun[];
extern const std::size_t kDosRunSize;

namespace krcmd {
namespace {

namespace fs = std::filesystem;
using krs::Fd;

// Real mode's speed when the user sets none: ten times DOSBox's own 3000, a fast 486's, so
// that CPU-bound tools take a tenth of the time. Protected mode keeps DOSBox's "as fast as
// the host allows".
constexpr std::string_view kCycles = "auto 30000";

// The most of the emulator's output a run's answer carries: DOSBox says what it found wrong
// with the settings at its start.
constexpr std::size_t kLogKept = 48 * 1024;
// A request or answer between client and keeper, at most: the settings files, or an outcome
// with a screen of 132 x 60 and the log.
constexpr std::size_t kLargestMessage = 192 * 1024;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Removes a directory and everything in it with calls a signal handler may make.
void RemoveTree(int parent, const char* name) {
  const int dir = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir >= 0) {
    // One buffer to each level: a directory inside is read before this one is done.
    alignas(8) std::array<char, 4096> entries;
    for (long n = 0; (n = ::syscall(SYS_getdents64, dir, entries.data(), entries.size())) > 0;) {
      for (long at = 0; at < n;) {
        const char* entry = entries.data() + at;
        unsigned short length = 0;
        std::memcpy(&length, entry + 16, sizeof length);
        const char* entry_name = entry + 19;
        const bool dots = entry_name[0] == '.' && (entry_name[1] == '\0' ||
                                                   (entry_name[1] == '.' && entry_name[2] == '\0'));
        if (!dots && ::unlinkat(dir, entry_name, 0) != 0 && errno == EISDIR)
          RemoveTree(dir, entry_name);
        at += length;
      }
    }
    ::close(dir);
  }
  (void)::unlinkat(parent, name, AT_REMOVEDIR);
}

// The machine a signal that ends the keeper takes with it (see EndedMidway);
// async-signal-safe to read.
volatile sig_atomic_t machine_pid = 0;
std::array<char, 4096> machine_path{};

// A hangup (the shell's window closed), SIGTERM or SIGQUIT: the emulator ends at once, its
// directory goes, and the keeper ends as the signal would have ended it.
void EndedMidway(int signal) {
  if (machine_pid > 0) {
    ::kill(machine_pid, SIGKILL);
    int status = 0;
    while (::waitpid(machine_pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (machine_path[0] != '\0') RemoveTree(AT_FDCWD, machine_path.data());
  (void)::signal(signal, SIG_DFL);
  (void)::raise(signal);
}

void CatchEndingSignals() {
  struct sigaction action {};
  action.sa_handler = EndedMidway;
  sigfillset(&action.sa_mask);
  for (const int s : {SIGHUP, SIGTERM, SIGQUIT}) ::sigaction(s, &action, nullptr);
}

// Ends and reaps every child the keeper has: with the machine gone, only what the emulator
// started and left (the keeper is their subreaper).
void EndOrphans() {
  for (;;) {
    const pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
    if (pid > 0) continue;
    if (pid < 0) return;  // no child left
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), &::closedir);
    if (!proc) return;
    const std::string parent = std::to_string(::getpid());
    while (const dirent* entry = ::readdir(proc.get())) {
      if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
      std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
      std::string line;
      std::getline(stat, line);
      const std::size_t name_end = line.rfind(')');
      std::istringstream rest(name_end == std::string::npos ? "" : line.substr(name_end + 1));
      std::string state, ppid;
      if (rest >> state >> ppid && ppid == parent) ::kill(std::atoi(entry->d_name), SIGKILL);
    }
    (void)::waitpid(-1, nullptr, 0);
  }
}

// Machine directories that a keeper killed outright left behind: one whose lock no one holds.
void RemoveAbandonedRuns(const std::string& tmp) {
  const std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(tmp.c_str()), &::closedir);
  if (!d) return;
  while (const dirent* e = ::readdir(d.get())) {
    if (!std::string_view(e->d_name).starts_with("krdos-")) continue;
    const std::string dir = tmp + "/" + e->d_name;
    const Fd lock(::open((dir + "/.lock").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (lock.get() < 0 || ::fstat(lock.get(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) RemoveTree(AT_FDCWD, dir.c_str());
  }
}

std::string TemporaryDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

// DOSBox 0.74's names of the keys its mapper binds (key_NAME), with their SDL 1.2 key symbols.
// A mapper file that binds these and nothing else gives the program every key: none of
// DOSBox's own hot keys (Ctrl+F9 ends it, Alt+Enter, Ctrl+F10 and the rest) is left.
std::string MapperFile() {
  static constexpr std::pair<const char*, int> kNamed[] = {
      {"esc", 27},       {"tab", 9},        {"bspace", 8},        {"enter", 13},
      {"space", 32},     {"equals", 61},    {"grave", 96},        {"minus", 45},
      {"lbracket", 91},  {"rbracket", 93},  {"semicolon", 59},    {"quote", 39},
      {"backslash", 92}, {"comma", 44},     {"period", 46},       {"slash", 47},
      {"lessthan", 60},  {"capslock", 301}, {"numlock", 300},     {"scrolllock", 302},
      {"lshift", 304},   {"rshift", 303},   {"lctrl", 306},       {"rctrl", 305},
      {"lalt", 308},     {"ralt", 307},     {"printscreen", 316}, {"pause", 19},
      {"insert", 277},   {"home", 278},     {"pageup", 280},      {"delete", 127},
      {"end", 279},      {"pagedown", 281}, {"up", 273},          {"down", 274},
      {"left", 276},     {"right", 275},    {"kp_divide", 267},   {"kp_multiply", 268},
      {"kp_minus", 269}, {"kp_plus", 270},  {"kp_enter", 271},    {"kp_period", 266}};
  std::string map;
  auto bind = [&](const std::string& name, int sym) {
    map += "key_" + name + " \"key " + std::to_string(sym) + "\"\n";
  };
  for (char c = 'a'; c <= 'z'; ++c) bind(std::string(1, c), c);
  for (char c = '0'; c <= '9'; ++c) bind(std::string(1, c), c);
  for (int f = 1; f <= 12; ++f) bind("f" + std::to_string(f), 281 + f);
  for (int k = 0; k <= 9; ++k) bind("kp_" + std::to_string(k), 256 + k);
  for (const auto& [name, sym] : kNamed) bind(name, sym);
  return map;
}

// A line of DOSBox's autoexec reads % as the start of a variable; %% is one %.
std::string Escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    out.push_back(c);
    if (c == '%') out.push_back('%');
  }
  return out;
}

std::string Configuration(const MachineConfig& config, const std::string& dir) {
  std::string conf = "[sdl]\nfullscreen=false\nautolock=false\n";
  // Under the shell: no window; one frame of the emulator's own size for the shell to show,
  // keys by their symbols as the shell gives them, and only those the program should get.
  if (config.guest) {
    conf += "output=surface\nusescancodes=false\nmapperfile=" + dir +
            "/mapper.map\n[render]\nscaler=none\naspect=false\nframeskip=0\n";
  }
  const std::string run(1, config.run);
  conf += "[autoexec]\n@echo off\n";
  conf += "z:\\mount " + run + " \"" + Escaped(dir) + "\" > nul\n";
  for (const auto& [letter, root] : config.mounts) {
    conf += std::string("z:\\mount ") + letter + " \"" + Escaped(root.empty() ? "/" : root) +
            "\" > nul\n";
  }
  // The emulator's welcome banner goes before the runner starts.
  conf += "cls\n" + run + ":\\DOSRUN " + run + "\nexit\n";
  return conf;
}

using krs::Pack;
using krs::Unpack;

std::string PackConfig(const MachineConfig& config) {
  std::vector<std::string> parts = {config.emulator, config.shim, config.guest ? "1" : "0",
                                    std::string(1, config.run),
                                    std::to_string(config.mounts.size())};
  for (const auto& [letter, root] : config.mounts) parts.push_back(letter + root);
  for (const auto& [from, text] : config.settings) parts.insert(parts.end(), {from, text});
  return Pack(parts);
}

std::optional<MachineConfig> UnpackConfig(std::string_view bytes) {
  const std::vector<std::string> parts = Unpack(bytes);
  if (parts.size() < 5 || parts[3].size() != 1) return std::nullopt;
  MachineConfig config{parts[0], parts[1], parts[2] == "1", parts[3][0], {}, {}};
  const std::size_t mounts = std::strtoul(parts[4].c_str(), nullptr, 10);
  if (parts.size() < 5 + mounts || (parts.size() - 5 - mounts) % 2 != 0) return std::nullopt;
  for (std::size_t i = 0; i < mounts; ++i) {
    const std::string& m = parts[5 + i];
    if (m.empty()) return std::nullopt;
    config.mounts.emplace_back(m[0], m.substr(1));
  }
  for (std::size_t i = 5 + mounts; i < parts.size(); i += 2)
    config.settings.emplace_back(parts[i], parts[i + 1]);
  return config;
}

// One message: its type, then its bytes; with a descriptor when `carried` is not -1.
bool Send(int socket, char type, std::string_view bytes, int carried = -1) {
  std::string message(1, type);
  message += bytes;
  iovec part{message.data(), message.size()};
  union {
    char space[CMSG_SPACE(sizeof(int))];
    cmsghdr align;
  } control{};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  if (carried >= 0) {
    header.msg_control = control.space;
    header.msg_controllen = sizeof control.space;
    cmsghdr* c = CMSG_FIRSTHDR(&header);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &carried, sizeof(int));
  }
  return ::sendmsg(socket, &header, MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
}

struct Received {
  char type = 0;  // 0: the other end has gone
  std::string bytes;
  Fd carried{-1};
};

// Waits for the next message.
Received Receive(int socket) {
  Received got;
  std::string buf(kLargestMessage, '\0');
  iovec part{buf.data(), buf.size()};
  union {
    char space[CMSG_SPACE(sizeof(int) * 4)];
    cmsghdr align;
  } control{};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  header.msg_control = control.space;
  header.msg_controllen = sizeof control.space;
  ssize_t n = 0;
  while ((n = ::recvmsg(socket, &header, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
      if (got.carried.get() < 0) {
        got.carried = Fd(fd);
      } else {
        ::close(fd);
      }
    }
  }
  if (n <= 0) return got;
  got.type = buf[0];
  got.bytes = buf.substr(1, static_cast<std::size_t>(n) - 1);
  return got;
}

bool SendType(int socket, std::uint8_t type, int carried = -1) {
  KrGuestMessage message{};
  message.type = type;
  return KrGuestSend(socket, &message, carried, 0) == static_cast<ssize_t>(sizeof message);
}

std::array<int, 2> SocketPair() {
  std::array<int, 2> ends{-1, -1};
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()) != 0) return {-1, -1};
  return ends;
}

// One emulator with its directory: its settings, its home, its log, the runner and its files.
class Machine {
 public:
  explicit Machine(MachineConfig config) : config_(std::move(config)) {}
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;
  ~Machine() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      (void)WaitChild(pid_);
    }
    // What the emulator started (the sound library's daemon start) is the keeper's now, and
    // may still write into the directory.
    EndOrphans();
    machine_pid = 0;
    machine_path[0] = '\0';
    if (!dir_.empty()) RemoveTree(AT_FDCWD, dir_.c_str());
  }

  const MachineConfig& config() const { return config_; }
  const std::string& directory() const { return dir_; }
  bool fresh() const { return !ran_; }
  bool ended() const { return end_.has_value() || (pid_ < 0 && ran_); }
  int guest() const { return shell_end_.get(); }
  // Whether the emulator waits for a runner's parameters: it needs our library for that.
  bool resident() const { return !config_.shim.empty(); }
  std::array<int, 2> watched() const { return {end_ ? -1 : pidfd_.get(), runner_.get()}; }

  // The directory and its files; the emulator too when it stays resident. False when the
  // directory cannot be made.
  bool Prepare() {
    RemoveAbandonedRuns(TemporaryDirectory());
    std::string pattern = TemporaryDirectory() + "/krdos-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return false;
    dir_ = pattern;
    const std::size_t n = std::min(dir_.size(), machine_path.size() - 1);
    std::memcpy(machine_path.data(), dir_.data(), n);
    machine_path[n] = '\0';
    // Held while the machine lives, so that no other keeper takes the directory for
    // abandoned.
    lock_ = Fd(::open((dir_ + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock_.get() < 0 || ::flock(lock_.get(), LOCK_EX) != 0) return false;
    bool written =
        WriteFile(dir_ + "/dosbox.conf", Configuration(config_, dir_)) &&
        WriteFile(dir_ + "/defaults.conf",
                  "[cpu]\ncycles=" + std::string(kCycles) + "\n[render]\naspect=true\n") &&
        WriteFile(dir_ + "/DOSRUN.COM",
                  std::string_view(reinterpret_cast<const char*>(kDosRun), kDosRunSize)) &&
        (!config_.guest || WriteFile(dir_ + "/mapper.map", MapperFile()));
    for (std::size_t i = 0; written && i < config_.settings.size(); ++i)
      written = WriteFile(Copy(i), config_.settings[i].second);
    if (!written) return false;
    return !resident() || Start();
  }

  // Runs one program; none when the run was broken off (`client` or `hub` went meanwhile).
  std::optional<MachineRun> Run(std::string_view parameters, int client, int hub) {
    ran_ = true;
    (void)::unlink((dir_ + "/RESULT.DAT").c_str());
    if (!WriteFile(dir_ + "/RUN.DAT", parameters)) return MachineRun{};
    if (!resident() && !Start()) return Outcome(MachineRun::End::NotStarted);
    bool going = false;
    taken_ = false;
    if (waiting_) going = Go();
    for (;;) {
      // Of the client and the hub only their going counts: it breaks the run off.
      std::array<pollfd, 4> fds{
          {{pidfd_.get(), POLLIN, 0}, {runner_.get(), POLLIN, 0}, {client, 0, 0}, {hub, 0, 0}}};
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return std::nullopt;
      if ((fds[2].revents | fds[3].revents) != 0) return std::nullopt;
      if (fds[1].revents != 0) {
        if (!Idle()) continue;
        if (going) return Outcome(MachineRun::End::Done);
        going = Go();
      }
      if (fds[0].revents != 0 || (pidfd_.get() < 0 && !Alive())) {
        Reap();
        // Ended before it took the program (killed between runs): the program never ran.
        if (resident() && !taken_) return Outcome(MachineRun::End::NotStarted);
        return Outcome(MachineRun::End::Ended);
      }
    }
  }

  // Takes what the emulator said between runs; false once it has ended.
  bool Check() {
    if (runner_.get() >= 0) {
      pollfd fd{runner_.get(), POLLIN, 0};
      while (::poll(&fd, 1, 0) > 0 && Idle()) {
      }
    }
    if (pid_ > 0 && !Alive()) Reap();
    return !ended();
  }

 private:
  std::string Copy(std::size_t i) const { return dir_ + "/user" + std::to_string(i) + ".conf"; }

  bool Start() {
    std::array<int, 2> runner = SocketPair();
    if (runner[0] < 0) return false;
    runner_ = Fd(runner[0]);
    const Fd emulator_runner(runner[1]);
    Fd emulator_guest(-1);
    ChildStart start;
    start.argv = {config_.emulator, "-conf", dir_ + "/defaults.conf"};
    for (std::size_t i = 0; i < config_.settings.size(); ++i)
      start.argv.insert(start.argv.end(), {"-conf", Copy(i)});
    start.argv.insert(start.argv.end(), {"-conf", dir_ + "/dosbox.conf"});
    start.environment = {{"HOME", dir_}};
    // Without a session's runtime directory the sound library makes one in the temporary
    // directory and links it from the home it is given: a fresh one, never removed, for each
    // machine. Inside the machine's directory it goes with it.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime == nullptr || *runtime == '\0')
      start.environment.emplace_back("PULSE_RUNTIME_PATH", dir_ + "/pulse");
    if (resident()) {
      const char* preload = std::getenv("LD_PRELOAD");
      start.environment.emplace_back(
          "LD_PRELOAD",
          config_.shim +
              (preload != nullptr && *preload != '\0' ? ":" + std::string(preload) : ""));
      start.environment.insert(start.environment.end(),
                               {{KRGUEST_RUNNER_VARIABLE, std::to_string(krs::kPassedFd + 1)},
                                {"KRSHELL_RUN_DIR", dir_}});
      start.passed[1] = emulator_runner.get();
    }
    if (config_.guest) {
      std::array<int, 2> guest = SocketPair();
      if (guest[0] < 0) return false;
      shell_end_ = Fd(guest[0]);
      emulator_guest = Fd(guest[1]);
      start.environment.insert(
          start.environment.end(),
          {{"SDL_VIDEODRIVER", "dummy"}, {KRGUEST_VARIABLE, std::to_string(krs::kPassedFd)}});
      start.passed[0] = emulator_guest.get();
    }
    std::vector<std::string> drives;
    for (const auto& [letter, root] : config_.mounts) drives.push_back(root.empty() ? "/" : root);
    std::vector<std::string> readable = {fs::path(config_.emulator).parent_path().string()};
    if (resident()) readable.push_back(fs::path(config_.shim).parent_path().string());
    if (const char* xauthority = std::getenv("XAUTHORITY")) readable.emplace_back(xauthority);
    start.confinement = EmulatorConfinement(drives, dir_, readable);
    // The emulator's output goes to its log, read for what it says of the user's settings
    // and for the line that says why it failed.
    const Fd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const Fd out(
        ::open((dir_ + "/dosbox.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (null.get() < 0 || out.get() < 0) return false;
    start.streams = {null.get(), out.get(), out.get()};
    const auto pid = StartChild(start);
    if (!pid) return false;
    pid_ = *pid;
    machine_pid = pid_;
    pidfd_ = Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    return true;
  }

  // The runner's IDLE: true when it came; an emulator gone is seen by its end.
  bool Idle() {
    KrGuestMessage message{};
    const ssize_t n = ::recv(runner_.get(), &message, sizeof message, MSG_DONTWAIT);
    if (n <= 0) {
      if (n == 0) runner_ = Fd(-1);
      return false;
    }
    if (message.type == KRGUEST_GO) taken_ = true;
    if (message.type != KRGUEST_IDLE) return false;
    waiting_ = true;
    return true;
  }

  bool Go() {
    waiting_ = false;
    return SendType(runner_.get(), KRGUEST_GO);
  }

  bool Alive() const {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid != pid_;
  }

  void Reap() {
    if (pid_ <= 0) return;
    end_ = WaitChild(pid_);
    pid_ = -1;
    machine_pid = 0;
    pidfd_ = Fd(-1);
  }

  MachineRun Outcome(MachineRun::End end) {
    MachineRun run;
    run.end = end;
    if (end_) run.emulator = *end_;
    run.result = ReadAll(dir_ + "/RESULT.DAT");
    run.log = ReadAll(dir_ + "/dosbox.log").substr(0, kLogKept);
    // The copies' names are the user's files' to the user.
    for (std::size_t i = 0; i < config_.settings.size(); ++i) {
      const std::string copy = Copy(i);
      for (std::size_t at = 0; (at = run.log.find(copy, at)) != std::string::npos;) {
        run.log.replace(at, copy.size(), config_.settings[i].first);
        at += config_.settings[i].first.size();
      }
    }
    return run;
  }

  MachineConfig config_;
  std::string dir_;
  Fd lock_{-1};
  pid_t pid_ = -1;
  Fd pidfd_{-1};
  Fd runner_{-1};
  Fd shell_end_{-1};
  bool waiting_ = false;  // the runner waits for GO
  bool taken_ = false;    // the runner has taken this run's program
  bool ran_ = false;
  std::optional<ChildEnd> end_;
};

// The keeper's state: its machine and the clients it serves.
class Keeper {
 public:
  Keeper(Fd hub, bool early) : hub_(std::move(hub)), early_(early) {}

  int Serve() {
    StartEarly();
    for (;;) {
      std::vector<pollfd> fds = {{hub_.get(), POLLIN, 0}};
      if (machine_) {
        for (const int fd : machine_->watched()) fds.push_back({fd, POLLIN, 0});
      }
      const std::size_t first_client = fds.size();
      for (const Fd& c : clients_) fds.push_back({c.get(), POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return 1;
      if (fds[0].revents != 0 && !TakeClient()) return 0;
      if (machine_ && !machine_->Check()) {
        machine_.reset();
        StartEarly();
      }
      for (std::size_t i = first_client; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        const std::size_t c = i - first_client;
        if (!Serve(clients_[c].get())) clients_[c] = Fd(-1);
      }
      std::erase_if(clients_, [](const Fd& c) { return c.get() < 0; });
    }
  }

 private:
  // A machine of the default config, ahead of the first run and after one broken off.
  void StartEarly() {
    if (!early_ || machine_) return;
    std::vector<std::string> notes;
    if (const auto config = DefaultConfig(true, notes)) Replace(*config);
  }

  bool Replace(const MachineConfig& config) {
    machine_.reset();
    machine_ = std::make_unique<Machine>(config);
    if (machine_->Prepare()) return true;
    machine_.reset();
    return false;
  }

  // A client's connection from the hub; false once the hub has gone.
  bool TakeClient() {
    KrGuestMessage message{};
    int carried = -1;
    const ssize_t n = KrGuestReceive(hub_.get(), &message, &carried, MSG_DONTWAIT);
    Fd client(carried);
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    if (n == 0) return false;
    if (message.type == KRGUEST_CLIENT && client.get() >= 0) clients_.push_back(std::move(client));
    return true;
  }

  // One request of a client; false once it has gone.
  bool Serve(int client) {
    const Received request = Receive(client);
    if (request.type == 'P') {
      // One that ended between runs (killed from outside) is replaced unseen.
      if (machine_ && !machine_->Check()) machine_.reset();
      const auto config = UnpackConfig(request.bytes);
      const bool fits = machine_ && config && machine_->config() == *config && !machine_->ended() &&
                        (machine_->resident() || machine_->fresh());
      if (!config || (!fits && !Replace(*config))) return Send(client, 'x', {});
      return Send(client, 'p', Pack({machine_->directory(), machine_->fresh() ? "1" : "0"}),
                  machine_->guest());
    }
    if (request.type == 'R') {
      if (!machine_) return Send(client, 'r', Pack({"2", "0", "0", "", ""}));
      auto run = machine_->Run(request.bytes, client, hub_.get());
      // A resident machine that ended before it took the program is replaced, unseen.
      if (run && run->end == MachineRun::End::NotStarted && machine_->resident() &&
          Replace(MachineConfig(machine_->config())))
        run = machine_->Run(request.bytes, client, hub_.get());
      if (!run) {
        // Broken off: what it ran may hang it, or be mid-way; the next run gets a fresh one.
        machine_.reset();
        StartEarly();
        return false;
      }
      const bool ended = run->end != MachineRun::End::Done || !machine_->resident();
      const bool sent =
          Send(client, 'r',
               Pack({std::to_string(static_cast<int>(run->end)), std::to_string(run->emulator.code),
                     std::to_string(run->emulator.signal), run->result, run->log}));
      if (ended) {
        machine_.reset();
        StartEarly();
      }
      return sent;
    }
    return false;
  }

  Fd hub_;
  bool early_;
  std::unique_ptr<Machine> machine_;
  std::vector<Fd> clients_;
};

}  // namespace

std::optional<MachineLink> MachineLink::Open(int control) {
  if (control >= 0) {
    // The shell's answer comes at once; a shell that does not answer within a second has no
    // keeper.
    if (SendType(control, KRGUEST_MACHINE)) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd fd{control, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) break;
        KrGuestMessage answer{};
        int carried = -1;
        const ssize_t n = KrGuestReceive(control, &answer, &carried, MSG_DONTWAIT);
        Fd socket(carried);
        if (n == 0) break;
        if (n != static_cast<ssize_t>(sizeof answer) || answer.type != KRGUEST_MACHINE) continue;
        if (socket.get() >= 0) return MachineLink(std::move(socket), Fd(-1), -1);
        break;
      }
    }
  }
  // A keeper of our own: this krcmd again, its hub the one socket it is given.
  std::array<char, 4096> exe{};
  const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size() - 1);
  const std::array<int, 2> hub = SocketPair();
  const std::array<int, 2> link = SocketPair();
  Fd hub_ours(hub[0]), hub_theirs(hub[1]), link_ours(link[0]), link_theirs(link[1]);
  if (n <= 0 || hub[0] < 0 || link[0] < 0) return std::nullopt;
  ChildStart start;
  start.argv = {std::string(exe.data(), static_cast<std::size_t>(n))};
  start.environment = {{KRGUEST_MACHINE_VARIABLE, std::to_string(krs::kPassedFd)}};
  start.passed[0] = hub_theirs.get();
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const Fd null_fd(null);
  start.streams = {null, null, null};
  const auto pid = StartChild(start);
  if (!pid) return std::nullopt;
  if (!SendType(hub_ours.get(), KRGUEST_CLIENT, link_theirs.get())) {
    (void)WaitChild(*pid);
    return std::nullopt;
  }
  return MachineLink(std::move(link_ours), std::move(hub_ours), *pid);
}

MachineLink::MachineLink(Fd socket, Fd hub, pid_t keeper)
    : socket_(std::move(socket)), hub_(std::move(hub)), keeper_(keeper) {}

MachineLink::MachineLink(MachineLink&& other) noexcept
    : socket_(std::move(other.socket_)), hub_(std::move(other.hub_)), keeper_(other.keeper_) {
  other.keeper_ = -1;
}

MachineLink& MachineLink::operator=(MachineLink&& other) noexcept {
  if (this == &other) return *this;
  End();
  socket_ = std::move(other.socket_);
  hub_ = std::move(other.hub_);
  keeper_ = other.keeper_;
  other.keeper_ = -1;
  return *this;
}

MachineLink::~MachineLink() {
  End();
}

void MachineLink::End() {
  (void)socket_.Close();
  (void)hub_.Close();
  // Our own keeper ends its machine once its hub has gone; what it leaves is gone with it.
  if (keeper_ > 0) (void)WaitChild(keeper_);
  keeper_ = -1;
}

std::optional<MachineLink::Prepared> MachineLink::Prepare(const MachineConfig& config) {
  if (!Send(socket_.get(), 'P', PackConfig(config))) return std::nullopt;
  Received answer = Receive(socket_.get());
  if (answer.type != 'p') return std::nullopt;
  const std::vector<std::string> parts = Unpack(answer.bytes);
  if (parts.size() != 2) return std::nullopt;
  return Prepared{parts[0], parts[1] == "1", std::move(answer.carried)};
}

MachineRun MachineLink::Run(std::string_view parameters) {
  MachineRun run;
  run.end = MachineRun::End::Ended;
  if (!Send(socket_.get(), 'R', parameters)) return run;
  const Received answer = Receive(socket_.get());
  const std::vector<std::string> parts = Unpack(answer.bytes);
  if (answer.type != 'r' || parts.size() != 5) return run;
  run.end = static_cast<MachineRun::End>(std::atoi(parts[0].c_str()));
  run.emulator = ChildEnd{std::atoi(parts[1].c_str()), std::atoi(parts[2].c_str())};
  run.result = parts[3];
  run.log = parts[4];
  return run;
}

std::optional<Fd> TakePassedSocket(const char* variable) {
  const char* named = std::getenv(variable);
  if (named == nullptr) return std::nullopt;
  const std::string value = named;
  ::unsetenv(variable);
  int fd = -1;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), fd);
  struct stat st {};
  if (error != std::errc{} || end != value.data() + value.size() || fd < 3 ||
      ::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
    return std::nullopt;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return Fd(fd);
}

int KeepMachine(Fd hub, bool early) {
  // The keeper outlives neither its shell nor the krcmd that started it.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  (void)::signal(SIGINT, SIG_IGN);
  CatchEndingSignals();
  Keeper keeper(std::move(hub), early);
  return keeper.Serve();
}

}  // namespace krcmd
