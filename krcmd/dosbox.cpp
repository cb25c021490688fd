#include "krcmd/dosbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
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

#include "krcmd/child.h"
#include "krcmd/confine.h"
#include "krcmd/io.h"
#include "services/ascii.h"
#include "services/drives.h"
#include "services/guest_channel.h"
#include "services/pty.h"

extern const unsigned char kDosRun[];
extern const std::size_t kDosRunSize;

namespace krcmd {
namespace {

namespace fs = std::filesystem;

// Real mode's speed when the user sets none: ten times DOSBox's own 3000, a fast 486's, so
// that CPU-bound tools take a tenth of the time. Protected mode keeps DOSBox's "as fast as
// the host allows".
constexpr std::string_view kCycles = "auto 30000";

// DOS's longest command tail: its 128 bytes at 80h hold the length, the text and a CR.
constexpr std::size_t kLongestTail = 126;

using krs::EndsWithIgnoringCase;
using krs::Upper;

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool IsReadableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// A directory of the run's own: the configuration, the emulator's home and its log, the helper
// and its two files. It is mounted inside as a drive of its own.
class RunDirectory {
 public:
  RunDirectory() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/krdos-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  RunDirectory(const RunDirectory&) = delete;
  RunDirectory& operator=(const RunDirectory&) = delete;
  ~RunDirectory() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  bool ok() const { return !path_.empty(); }
  std::string operator/(const char* name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

bool WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

struct Mount {
  char letter;
  std::string root;  // host directory, "" for "/"
};

// Why DOSBox cannot mount the directory, empty when it can: its MOUNT command takes the name
// in double quotes, and the emulator reads the directory with the user's rights.
std::string Unmountable(const std::string& host) {
  if (std::any_of(host.begin(), host.end(),
                  [](char c) { return c == '"' || static_cast<unsigned char>(c) < 0x20; }))
    return "its name holds a character DOSBox cannot take";
  if (::access(host.c_str(), R_OK | X_OK) != 0) return std::strerror(errno);
  return {};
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

// What the run does inside the emulator: its drives, their current directories, the program
// with its tail, and the drive of the run's own files.
struct Plan {
  std::vector<Mount> mounts;
  std::vector<std::string> directories;  // "X:\PATH" made current on the other drives
  char current = 'C';
  std::string directory;  // made current on the current drive, by the helper ("" for its root)
  std::string program;    // its DOS path as DOSBox shows it
  std::string tail;
  char run = 0;
  std::vector<std::string> notes;  // said after the program's screen
};

// The letters no mapped drive has, from Y: down (Z: is DOSBox's own).
class FreeLetters {
 public:
  explicit FreeLetters(const std::vector<Mount>& taken) {
    for (char letter = 'Y'; letter >= 'C'; --letter) {
      if (std::none_of(taken.begin(), taken.end(),
                       [&](const Mount& m) { return m.letter == letter; }))
        free_.push_back(letter);
    }
  }
  std::optional<char> Take() {
    if (free_.empty()) return std::nullopt;
    const char letter = free_.front();
    free_.erase(free_.begin());
    return letter;
  }

 private:
  std::vector<char> free_;
};

// The mapped drives DOSBox can mount; a line in `notes` for each it cannot.
std::vector<Mount> DriveMounts(std::vector<std::string>& notes) {
  std::vector<Mount> mounts;
  for (int drive = 0; drive < krs::kDrives; ++drive) {
    if (!krs::DriveExists(drive)) continue;
    const char letter = krs::DriveLetter(drive);
    const auto root = krs::ResolveDosPath(std::string(1, letter) + ":\\");
    if (!root) continue;
    if (const std::string why = Unmountable(root->host); !why.empty()) {
      notes.push_back(std::string("Drive ") + letter + ": (" + root->host +
                      ") is not mounted in DOSBox: " + why);
      continue;
    }
    mounts.push_back({letter, root->host == "/" ? std::string() : root->host});
  }
  return mounts;
}

// The mount whose root holds the host path most closely.
const Mount* MountOf(const std::string& host, const std::vector<Mount>& mounts) {
  const Mount* best = nullptr;
  for (const auto& m : mounts) {
    if (host != m.root && host.rfind(m.root + "/", 0) != 0) continue;
    if (best == nullptr || m.root.size() > best->root.size()) best = &m;
  }
  return best;
}

// A directory as DOSBox reaches it: on its drive by the names DOSBox shows, else mounted at a
// letter of its own (its name holds characters DOS cannot take).
std::optional<std::string> Reach(const std::string& host, Plan& plan, FreeLetters& letters,
                                 EmulatorNames& names) {
  if (const Mount* m = MountOf(host, plan.mounts)) {
    if (auto path = names.Path(m->letter, m->root, host)) return path;
  }
  if (!Unmountable(host).empty()) return std::nullopt;
  const auto letter = letters.Take();
  if (!letter) return std::nullopt;
  plan.mounts.push_back({*letter, host});
  return std::string(1, *letter) + ":\\";
}

// The tail with each DOS path that names a host directory or file DOSBox shows by another
// name ("D:\KORUNDELITH\NOVA") in that name ("D:\KORUND~1\NOVA"); everything else as it is.
std::string EmulatorTail(std::string_view tail, const std::vector<Mount>& mounts,
                         EmulatorNames& names) {
  std::string out;
  std::size_t at = 0;
  while (at < tail.size()) {
    if (tail[at] == ' ' || tail[at] == '\t') {
      out.push_back(tail[at++]);
      continue;
    }
    std::size_t end = at;
    for (bool quoted = false; end < tail.size(); ++end) {
      if (tail[end] == '"') quoted = !quoted;
      if (!quoted && (tail[end] == ' ' || tail[end] == '\t')) break;
    }
    std::string word(tail.substr(at, end - at));
    at = end;
    const bool quoted = word.size() >= 2 && word.front() == '"' && word.back() == '"';
    const std::string path = quoted ? word.substr(1, word.size() - 2) : word;
    const auto drive = krs::DriveOf(path);
    const auto where = drive ? krs::ResolveDosPath(path) : std::nullopt;
    const auto m = std::find_if(mounts.begin(), mounts.end(), [&](const Mount& mount) {
      return drive && mount.letter == krs::DriveLetter(*drive);
    });
    if (where && m != mounts.end()) {
      const auto shown = names.Path(m->letter, m->root, where->host);
      // Only a path DOSBox would not find as typed changes.
      if (shown && Upper(*shown) != Upper(std::string(1, m->letter) + ":" + where->dos))
        // Quotes that held a blank of the long name go with it: DOS would take them as
        // part of the path.
        word = quoted && (path.find_first_of(" \t") == std::string::npos ||
                          shown->find_first_of(" \t") != std::string::npos)
                   ? "\"" + *shown + "\""
                   : *shown;
    }
    out += word;
  }
  return out;
}

// The run's plan; none, with the reason said, when the program cannot be reached.
std::optional<Plan> MakePlan(const std::string& host, std::string_view tail) {
  Plan plan;
  plan.mounts = DriveMounts(plan.notes);
  FreeLetters letters(plan.mounts);
  EmulatorNames names;
  const std::string name = fs::path(host).filename().string();
  auto fail = [&](const std::string& why) {
    for (const auto& line : plan.notes) ShowError(line);
    ShowError(why);
    return std::nullopt;
  };
  const auto run = letters.Take();
  if (!run) return fail("No drive letter is left for DOSBox to run " + name + " from");
  plan.run = *run;
  const std::vector<Mount> drives = plan.mounts;
  const std::string dir = fs::path(host).parent_path().string();
  const auto dos_dir = Reach(dir == "/" ? "" : dir, plan, letters, names);
  const auto shown = names.Of(dir, name);
  if (!dos_dir || !shown) return fail(name + " is on no drive DOSBox can mount");
  plan.program = *dos_dir + (dos_dir->back() == '\\' ? "" : "\\") + *shown;
  // Each drive's current directory, the current drive's even where DOS cannot name it.
  const int current = CurrentDrive();
  plan.current = krs::DriveLetter(current);
  for (const auto& m : drives) {
    const int drive = krs::DriveNumber(m.letter);
    const auto where =
        krs::ResolveDosPath(std::string(1, m.letter) + ":" + krs::DosDirectory(drive));
    if (!where || where->dos == "\\") continue;
    if (drive != current) {
      if (auto path = names.Path(m.letter, m.root, where->host)) plan.directories.push_back(*path);
      continue;
    }
    if (const auto path = Reach(where->host, plan, letters, names)) {
      plan.current = path->front();
      if (path->size() > 3) plan.directory = *path;
    }
  }
  plan.tail = EmulatorTail(tail, drives, names);
  return plan;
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

std::string Configuration(const Plan& plan, const std::string& run_dir, bool guest) {
  std::string conf = "[sdl]\nfullscreen=false\nautolock=false\n";
  // Under the shell: no window; one frame of the emulator's own size for the shell to show,
  // keys by their symbols as the shell gives them, and only those the program should get.
  if (guest) {
    conf += "output=surface\nusescancodes=false\nmapperfile=" + run_dir +
            "/mapper.map\n[render]\nscaler=none\naspect=false\nframeskip=0\n";
  }
  const std::string run(1, plan.run);
  conf += "[autoexec]\n@echo off\n";
  conf += "z:\\mount " + run + " \"" + Escaped(run_dir) + "\" > nul\n";
  for (const auto& m : plan.mounts) {
    conf += std::string("z:\\mount ") + m.letter + " \"" + Escaped(m.root.empty() ? "/" : m.root) +
            "\" > nul\n";
  }
  // The other drives' directories as far as they go; the current one the helper enters, and
  // the program runs only there.
  for (const auto& dir : plan.directories) conf += "cd " + Escaped(dir) + " > nul\n";
  conf += std::string(1, plan.current) + ":\n";
  // The emulator's welcome banner goes before the program starts.
  conf += "cls\n" + run + ":\\DOSRUN " + run + "\nexit\n";
  return conf;
}

// The user's own settings, read before the run's: for every DOS program, then the one
// beside this program (DOSBOX.CONF in any case).
std::vector<std::string> UserConfigurations(const std::string& program_dir) {
  std::vector<std::string> files;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  std::string config;
  if (xdg != nullptr && xdg[0] == '/') {
    config = xdg;
  } else if (home != nullptr && home[0] == '/') {
    config = std::string(home) + "/.config";
  }
  if (!config.empty() && IsReadableFile(config + "/krshell/dosbox.conf"))
    files.push_back(config + "/krshell/dosbox.conf");
  std::vector<std::string> beside;
  const std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(program_dir.c_str()), &::closedir);
  if (d) {
    while (const dirent* e = ::readdir(d.get())) {
      if (Upper(e->d_name) == "DOSBOX.CONF" && IsReadableFile(program_dir + "/" + e->d_name))
        beside.push_back(program_dir + "/" + e->d_name);
    }
  }
  std::sort(beside.begin(), beside.end());
  if (!beside.empty()) files.push_back(beside.front());
  return files;
}

// What DOSBox said while it read the user's files: one line each, the file's name first.
std::vector<std::string> ConfigurationMessages(const std::string& log,
                                               const std::vector<std::string>& user) {
  std::vector<std::string> messages;
  const std::string* reading = nullptr;
  for (const auto& line : Lines(log)) {
    if (line.starts_with("CONFIG:")) {
      reading = nullptr;
      const std::size_t file = line.find("config file ");
      if (line.starts_with("CONFIG:Loading") && file != std::string::npos) {
        const std::string path = line.substr(file + 12);
        const auto it = std::find(user.begin(), user.end(), path);
        if (it != user.end()) reading = &*it;
      }
      continue;
    }
    if (reading != nullptr && !line.empty()) messages.push_back(*reading + ": " + line);
  }
  return messages;
}

// Whether the emulator is DOSBox 0.74, the one the start library is made for: its
// executable names that version.
bool IsDosBox074(const std::string& path) {
  static constexpr std::string_view kMark = "DOSBox 0.74";
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || st.st_size <= 0) return false;
  const auto size = static_cast<std::size_t>(st.st_size);
  void* image = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (image == MAP_FAILED) return false;
  const bool found = ::memmem(image, size, kMark.data(), kMark.size()) != nullptr;
  ::munmap(image, size);
  return found;
}

// The library preloaded into DOSBox 0.74 (krcmd/dosbox_start.c): beside krcmd in the build
// tree, in lib/krshell/preload beside its bin once installed.
std::optional<std::string> StartShim() {
  std::array<char, 4096> buf{};
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return std::nullopt;
  const std::string exe(buf.data(), static_cast<std::size_t>(n));
  const std::string dir = exe.substr(0, exe.find_last_of('/'));
  for (const std::string& candidate :
       {dir + "/krdosbox_start.so", dir + "/../lib/krshell/preload/krdosbox_start.so"}) {
    if (IsReadableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

// Writes to the terminal krcmd runs on, whatever its output is redirected to: the screen is
// the terminal's.
void ToTerminal(std::string_view bytes) {
  const int tty = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return;
  while (!bytes.empty()) {
    const ssize_t n = ::write(tty, bytes.data(), bytes.size());
    if (n <= 0) break;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(tty);
}

// The keys typed on krcmd's terminal that no one has read yet are the DOS program's: they are
// taken off the terminal (line editing off, so that a line not yet ended goes too), and their
// number of bytes told to the shell, which gives the program those keys.
std::size_t TakeTypedAhead() {
  const Fd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  termios saved{};
  if (tty.get() < 0 || ::tcgetattr(tty.get(), &saved) != 0) return 0;
  termios keys = saved;
  keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  keys.c_cc[VMIN] = 0;
  keys.c_cc[VTIME] = 0;
  std::size_t taken = 0;
  if (::tcsetattr(tty.get(), TCSANOW, &keys) == 0) {
    std::array<char, 256> buf{};
    for (ssize_t n = 0; (n = ::read(tty.get(), buf.data(), buf.size())) > 0;)
      taken += static_cast<std::size_t>(n);
  }
  (void)::tcsetattr(tty.get(), TCSANOW, &saved);
  return taken;
}

bool SendMessage(int socket, const KrGuestMessage& message, int carried = -1) {
  return KrGuestSend(socket, &message, carried, 0) == static_cast<ssize_t>(sizeof message);
}

// The shell's answer of the type: it comes at once; a shell that does not answer within a
// second is taken to say no. Its flag, or 0.
int Answer(int control, std::uint8_t type) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd fd{control, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return 0;
    KrGuestMessage answer{};
    const ssize_t n = ::recv(control, &answer, sizeof answer, MSG_DONTWAIT);
    if (n == 0) return 0;
    if (n == static_cast<ssize_t>(sizeof answer) && answer.type == type) return answer.flag;
  }
}

// Tells the shell a guest begins, on the socket whose other end the emulator gets. True when
// the terminal shows only the last guest's screen.
bool BeginGuest(int control, int shell_end, std::size_t typed) {
  KrGuestMessage begin{};
  begin.type = KRGUEST_BEGIN;
  begin.value = static_cast<std::uint32_t>(std::min<std::size_t>(typed, UINT32_MAX));
  return SendMessage(control, begin, shell_end) && Answer(control, KRGUEST_BEGUN) != 0;
}

// Tells the shell the guest has ended, once its last screen (if any) is on the terminal, and
// waits until the shell has taken that screen in.
void EndGuest(int control, bool screen_drawn) {
  KrGuestMessage end{};
  end.type = KRGUEST_END;
  end.flag = screen_drawn ? 1 : 0;
  if (SendMessage(control, end)) (void)Answer(control, KRGUEST_ENDED);
}

// The run directory a signal that ends krcmd midway removes, with the emulator (see
// EndedMidway); async-signal-safe to read.
volatile sig_atomic_t run_pid = 0;
std::array<char, 4096> run_path{};

// Removes a directory and everything in it with calls a signal handler may make.
void RemoveTree(int parent, const char* name) {
  const int dir = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir >= 0) {
    alignas(8) static std::array<char, 4096> entries;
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

// A hangup (the shell's window closed), SIGTERM or SIGQUIT while the emulator runs: it ends at
// once, its run directory goes, and krcmd ends as the signal would have ended it.
void EndedMidway(int signal) {
  if (run_pid > 0) {
    ::kill(run_pid, SIGKILL);
    int status = 0;
    while (::waitpid(run_pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (run_path[0] != '\0') RemoveTree(AT_FDCWD, run_path.data());
  (void)::signal(signal, SIG_DFL);
  (void)::raise(signal);
}

// Catches the ending signals while it lives, for EndedMidway.
class EndingSignals {
 public:
  explicit EndingSignals(const std::string& run_dir) {
    const std::size_t n = std::min(run_dir.size(), run_path.size() - 1);
    std::memcpy(run_path.data(), run_dir.data(), n);
    run_path[n] = '\0';
    struct sigaction action {};
    action.sa_handler = EndedMidway;
    sigfillset(&action.sa_mask);
    for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &action, &saved_[i]);
  }
  EndingSignals(const EndingSignals&) = delete;
  EndingSignals& operator=(const EndingSignals&) = delete;
  ~EndingSignals() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &saved_[i], nullptr);
    run_pid = 0;
    run_path[0] = '\0';
  }

 private:
  static constexpr std::array<int, 3> kSignals = {SIGHUP, SIGTERM, SIGQUIT};
  std::array<struct sigaction, 3> saved_{};
};

// Run directories that a krcmd killed outright left behind: one whose lock no one holds.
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

std::string LastLine(const std::string& path) {
  std::string last;
  for (const auto& line : Lines(ReadAll(path))) {
    if (!line.empty()) last = line;
  }
  return last;
}

}  // namespace

bool IsDosExecutable(std::string_view name, std::string_view head) {
  const bool host = head.starts_with("\177ELF") || head.starts_with("#!");
  if (host || head.empty()) return false;
  return EndsWithIgnoringCase(name, ".COM") || head.starts_with("MZ") || head.starts_with("ZM");
}

bool IsDosProgram(const std::string& path) {
  std::array<char, 4> head{};
  std::ifstream file(path, std::ios::binary);
  file.read(head.data(), head.size());
  return IsDosExecutable(path,
                         std::string_view(head.data(), static_cast<std::size_t>(file.gcount())));
}

std::optional<std::string> FindDosBox() {
  const char* named = std::getenv("KRSHELL_DOSBOX");
  const std::string name = named != nullptr && *named != '\0' ? named : "dosbox";
  if (name == "none") return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (IsExecutableFile(name)) return name;
    return std::nullopt;
  }
  return SearchPath([&](const std::string& dir) -> std::optional<std::string> {
    std::string candidate = dir + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
    return std::nullopt;
  });
}

std::string RunParameters(std::string_view program, std::string_view directory,
                          std::string_view tail, std::string& why) {
  if (tail.size() > kLongestTail) {
    why = "The command tail is longer than DOS's " + std::to_string(kLongestTail) + " characters";
    return {};
  }
  if (tail.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos) {
    why = "The command tail holds a character DOS cannot pass (a carriage return ends a tail)";
    return {};
  }
  std::string params(program);
  params.push_back('\0');
  params.append(directory);
  params.push_back('\0');
  params.push_back(static_cast<char>(tail.size()));
  params.append(tail);
  params.push_back('\r');
  return params;
}

// The run's files: its configuration, the speed DOSBox starts at (a user's may change it),
// the helper that starts the program and what it is to start, and under the shell the keys'
// map.
bool WriteRunFiles(const RunDirectory& run, const Plan& plan, const std::string& params,
                   bool guest) {
  return run.ok() && WriteFile(run / "dosbox.conf", Configuration(plan, run.path(), guest)) &&
         WriteFile(run / "defaults.conf",
                   "[cpu]\ncycles=" + std::string(kCycles) + "\n[render]\naspect=true\n") &&
         WriteFile(run / "DOSRUN.COM",
                   std::string_view(reinterpret_cast<const char*>(kDosRun), kDosRunSize)) &&
         WriteFile(run / "RUN.DAT", params) &&
         (!guest || WriteFile(run / "mapper.map", MapperFile()));
}

// The user's settings as the run reads them, each without its [autoexec] (the drives are the
// shell's), copied into the run's directory; a note for each whose [autoexec] held a command.
struct UserSettings {
  std::vector<std::string> files;     // what DOSBox reads, in order
  std::vector<std::string> original;  // the user's file each came from
};
UserSettings CopyUserSettings(const RunDirectory& run, const std::vector<std::string>& user,
                              std::vector<std::string>& notes) {
  UserSettings settings;
  for (std::size_t i = 0; i < user.size(); ++i) {
    bool dropped = false;
    const std::string copy = run / ("user" + std::to_string(i) + ".conf").c_str();
    if (!WriteFile(copy, WithoutAutoexec(ReadAll(user[i]), dropped))) continue;
    if (dropped)
      notes.push_back(user[i] + ": its [autoexec] is not run: the drives are the shell's");
    settings.files.push_back(copy);
    settings.original.push_back(user[i]);
  }
  return settings;
}

// What the helper reported once DOSBox ended normally: the program's last screen on the
// terminal, what went wrong in one line each, and the status krcmd ends with.
int ReportOutcome(const std::string& name, const Plan& plan, const RunDirectory& run,
                  const UserSettings& user, const std::string& log,
                  std::optional<DosOutcome>& last_screen) {
  const auto outcome = ParseDosOutcome(ReadAll(run / "RESULT.DAT"));
  last_screen.reset();
  if (outcome && outcome->refused == DosOutcome::Refused::Nothing) {
    ToTerminal(ScreenOutput(*outcome));
    last_screen = outcome;
  }
  for (const auto& line : plan.notes) ShowError(line);
  std::vector<std::string> messages = ConfigurationMessages(ReadAll(log), user.files);
  for (auto& line : messages) {
    for (std::size_t i = 0; i < user.files.size(); ++i) {
      if (line.starts_with(user.files[i] + ": "))
        line = user.original[i] + line.substr(user.files[i].size());
    }
  }
  for (const auto& line : messages) ShowError(line);
  if (!outcome) {
    // DOSBox says why it gave up in a line of its own; its other lines are no reason.
    std::string reason;
    for (const auto& line : Lines(ReadAll(log))) {
      if (line.starts_with("Exit to error: ")) reason = ": " + line.substr(15);
    }
    ShowError("DOSBox ended before " + name + " did" + reason);
    return 1;
  }
  if (outcome->refused == DosOutcome::Refused::Program) {
    ShowError("DOSBox cannot start " + name + ": " + DosError(outcome->code));
    return 1;
  }
  if (outcome->refused == DosOutcome::Refused::Directory) {
    ShowError("DOSBox cannot enter " + plan.directory + ": " + DosError(outcome->code));
    return 1;
  }
  // A configuration DOSBox found fault with fails the run, whatever the program returned.
  if (!messages.empty() && outcome->code == 0) return 1;
  return outcome->code;
}

std::string WithoutAutoexec(std::string_view settings, bool& dropped) {
  dropped = false;
  std::string out;
  bool autoexec = false;
  for (const auto& line : Lines(std::string(settings))) {
    const std::size_t first = line.find_first_not_of(" \t");
    const std::string_view text =
        first == std::string::npos ? "" : std::string_view(line).substr(first);
    if (text.starts_with("[")) autoexec = Upper(std::string(text.substr(0, 10))) == "[AUTOEXEC]";
    if (!autoexec) {
      out += line + "\n";
    } else if (!text.empty() && !text.starts_with("[") && !text.starts_with("#")) {
      dropped = true;
    }
  }
  return out;
}

DosMachine::DosMachine() {
  const char* named = std::getenv(KRGUEST_CONTROL_VARIABLE);
  if (named == nullptr) return;
  const std::string value = named;
  ::unsetenv(KRGUEST_CONTROL_VARIABLE);
  int fd = -1;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), fd);
  struct stat st {};
  if (error != std::errc{} || end != value.data() + value.size() || fd < 3 ||
      ::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
    return;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  control_ = Fd(fd);
}

namespace {

// The emulator as the run starts it: the settings in their order, the run's own last; its home
// the run's directory; our library preloaded into 0.74; and no more of the files than the
// mapped drives, its run's files and what it runs from.
ChildStart EmulatorStart(const std::string& emulator, const std::optional<std::string>& shim,
                         const RunDirectory& run, const UserSettings& user, const Plan& plan) {
  ChildStart start;
  start.argv = {emulator, "-conf", run / "defaults.conf"};
  for (const auto& file : user.files) start.argv.insert(start.argv.end(), {"-conf", file});
  start.argv.insert(start.argv.end(), {"-conf", run / "dosbox.conf"});
  start.environment = {{"HOME", run.path()}};
  if (shim) {
    const char* preload = std::getenv("LD_PRELOAD");
    start.environment.emplace_back(
        "LD_PRELOAD",
        *shim + (preload != nullptr && *preload != '\0' ? ":" + std::string(preload) : ""));
  }
  std::vector<std::string> drives;
  for (const auto& m : plan.mounts) drives.push_back(m.root.empty() ? "/" : m.root);
  std::vector<std::string> readable = {fs::path(emulator).parent_path().string()};
  if (shim) readable.push_back(fs::path(*shim).parent_path().string());
  if (const char* xauthority = std::getenv("XAUTHORITY")) readable.emplace_back(xauthority);
  start.confinement = EmulatorConfinement(drives, run.path(), readable);
  return start;
}

// The guest's socket, one end for the shell and the other the emulator's alone, and the shell
// told of the guest: whether the terminal shows the last guest's screen and nothing since;
// none, with the reason said, when there is no socket.
std::optional<bool> BeginGuestRun(int control, const RunDirectory& run, ChildStart& start,
                                  Fd& shell_end, Fd& emulator_end) {
  std::array<int, 2> sockets{-1, -1};
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets.data()) != 0) {
    ShowError("Cannot make the channel to DOSBox: " + std::string(std::strerror(errno)));
    return std::nullopt;
  }
  shell_end = Fd(sockets[0]);
  emulator_end = Fd(sockets[1]);
  start.environment.insert(start.environment.end(),
                           {{"SDL_VIDEODRIVER", "dummy"},
                            {KRGUEST_VARIABLE, std::to_string(krs::kPassedFd)},
                            {"KRSHELL_RUN_DIR", run.path()}});
  start.passed = emulator_end.get();
  return BeginGuest(control, shell_end.get(), TakeTypedAhead());
}

// The run's status from how the emulator ended, what went wrong said in one line each.
int EmulatorEnd(const std::optional<ChildEnd>& end, const std::string& emulator,
                const std::string& log) {
  if (!end) {
    ShowError("Cannot run " + emulator);
    return 127;
  }
  if (end->signal != 0) {
    ShowError("DOSBox ended by signal " + std::to_string(end->signal) + " (" +
              ::strsignal(end->signal) + ")");
  } else if (end->code != 0) {
    ShowError("DOSBox failed: " + LastLine(log));
  }
  return end->code;
}

}  // namespace

int DosMachine::Run(const std::string& path, std::string_view tail) {
  const std::string name = fs::path(path).filename().string();
  const auto emulator = FindDosBox();
  if (!emulator) {
    ShowError(name + " is a DOS program: install the dosbox package to run it");
    return 1;
  }
  std::error_code ec;
  const std::string host = fs::canonical(path, ec).string();
  if (ec) {
    ShowError(name + " is on no drive DOSBox can mount");
    return 1;
  }
  auto plan = MakePlan(host, tail);
  if (!plan) return 1;
  std::string why;
  const std::string params = RunParameters(plan->program, plan->directory, plan->tail, why);
  if (params.empty()) {
    ShowError(why);
    return 1;
  }
  const auto shim = IsDosBox074(*emulator) ? StartShim() : std::nullopt;
  // The emulator draws into the shell's window only through the library of ours it gets.
  const bool guest = control_.get() >= 0 && shim.has_value();
  const char* tmp = std::getenv("TMPDIR");
  RemoveAbandonedRuns(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
  const RunDirectory run;
  const std::string log = run / "dosbox.log";
  // Held while the run lives, so that no other krcmd takes the directory for abandoned.
  const Fd lock(run.ok() ? ::open((run / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)
                         : -1);
  if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX) != 0 ||
      !WriteRunFiles(run, *plan, params, guest)) {
    ShowError("Cannot write DOSBox's configuration");
    return 1;
  }
  // TMPDIR may name a directory DOSBox cannot mount.
  if (const std::string refused = Unmountable(run.path()); !refused.empty()) {
    ShowError("DOSBox cannot mount the run's directory " + run.path() + ": " + refused);
    return 1;
  }
  const UserSettings user =
      CopyUserSettings(run, UserConfigurations(fs::path(host).parent_path().string()), plan->notes);
  ChildStart start = EmulatorStart(*emulator, shim, run, user, *plan);
  // The emulator's output goes to its log, read for what it says of the user's settings and
  // for the line that says why it failed.
  const Fd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const Fd out(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  start.streams = {null.get(), out.get(), out.get()};
  Fd shell_end(-1), emulator_end(-1);
  if (guest) {
    const auto same_screen = BeginGuestRun(control_.get(), run, start, shell_end, emulator_end);
    if (!same_screen) return 1;
    if (*same_screen && last_screen_) {
      if (const std::string screen = StartScreen(*last_screen_); !screen.empty())
        (void)WriteFile(run / "SCREEN.DAT", screen);
    }
  }
  const EndingSignals signals(run.path());
  // The shell learns of the emulator's end by its socket's: krcmd keeps no end of it.
  start.running = [&](pid_t pid) {
    run_pid = pid;
    (void)emulator_end.Close();
  };
  const auto end = null.get() < 0 || out.get() < 0 ? std::nullopt : RunChild(start);
  last_screen_.reset();
  const bool normal = end && end->signal == 0 && end->code == 0;
  const int status = normal ? ReportOutcome(name, *plan, run, user, log, last_screen_)
                            : EmulatorEnd(end, *emulator, log);
  if (guest) EndGuest(control_.get(), last_screen_.has_value());
  return status;
}

}  // namespace krcmd
