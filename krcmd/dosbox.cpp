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

namespace {

bool WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// A variable DOS can hold: a name without lower case (SET makes names upper case) and text of
// printable ASCII; none of the shell's own.
bool DosVariable(std::string_view name, std::string_view value) {
  const auto printable = [](char c) { return c >= 0x20 && c < 0x7F; };
  return !name.empty() && !name.starts_with("KRSHELL_") &&
         std::all_of(name.begin(), name.end(),
                     [&](char c) { return printable(c) && c != ' ' && !(c >= 'a' && c <= 'z'); }) &&
         std::all_of(value.begin(), value.end(), printable);
}

// The machine's date and BIOS clock (18.2 ticks a second since midnight) set to the host's
// local time: the emulated clock stands still while the machine waits between programs.
void SetClock(RunRequest& request) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) return;
  const auto fraction = std::chrono::duration_cast<std::chrono::milliseconds>(
                            now.time_since_epoch() % std::chrono::seconds(1))
                            .count();
  const std::uint64_t ms =
      (static_cast<std::uint64_t>(local.tm_hour) * 3600 + local.tm_min * 60 + local.tm_sec) * 1000 +
      static_cast<std::uint64_t>(fraction);
  // The PIT's 1193182 Hz over 65536.
  request.ticks = static_cast<std::uint32_t>(ms * 1193182 / 65536 / 1000);
  request.year = local.tm_year + 1900;
  request.month = local.tm_mon + 1;
  request.day = local.tm_mday;
}

// The user's settings as the machine reads them, each without its [autoexec] (the drives are
// the shell's); a note for each whose [autoexec] held a command.
std::vector<std::pair<std::string, std::string>> UserSettings(const std::string& program_dir,
                                                              std::vector<std::string>* notes) {
  std::vector<std::pair<std::string, std::string>> settings;
  for (const auto& file : UserConfigurations(program_dir)) {
    bool dropped = false;
    settings.emplace_back(file, WithoutAutoexec(ReadAll(file), dropped));
    if (dropped && notes != nullptr)
      notes->push_back(file + ": its [autoexec] is not run: the drives are the shell's");
  }
  return settings;
}

// What the runner reported: the program's last screen on the terminal, what went wrong in one
// line each, and the status krcmd ends with.
int ReportOutcome(const std::string& name, const Plan& plan, const MachineRun& run,
                  const MachineConfig& config, std::optional<DosOutcome>& last_screen) {
  const auto outcome = ParseDosOutcome(run.result);
  last_screen.reset();
  if (outcome && outcome->refused == DosOutcome::Refused::Nothing) {
    ToTerminal(ScreenOutput(*outcome));
    last_screen = outcome;
  }
  for (const auto& line : plan.notes) ShowError(line);
  std::vector<std::string> files;
  for (const auto& [from, text] : config.settings) files.push_back(from);
  const std::vector<std::string> messages = ConfigurationMessages(run.log, files);
  for (const auto& line : messages) ShowError(line);
  if (!outcome) {
    // DOSBox says why it gave up in a line of its own; its other lines are no reason.
    std::string reason;
    for (const auto& line : Lines(run.log)) {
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

// The run's status from how the emulator ended, what went wrong said in one line each.
int EmulatorEnd(const MachineRun& run, const std::string& emulator) {
  if (run.end == MachineRun::End::NotStarted) {
    ShowError("Cannot run " + emulator);
    return 127;
  }
  if (run.emulator.signal != 0) {
    ShowError("DOSBox ended by signal " + std::to_string(run.emulator.signal) + " (" +
              ::strsignal(run.emulator.signal) + ")");
  } else {
    std::string last;
    for (const auto& line : Lines(run.log)) {
      if (!line.empty()) last = line;
    }
    ShowError("DOSBox failed: " + last);
  }
  return run.emulator.code;
}

// Where the program starts: on a fresh screen, on the one the last program left in this
// machine, or on that screen given again to a machine that has not shown it.
RunRequest::Screen StartingScreen(bool same_screen, bool fresh, const std::string& directory,
                                  const std::optional<DosOutcome>& last_screen) {
  if (!same_screen || !last_screen) return RunRequest::Screen::Cleared;
  if (!fresh) return RunRequest::Screen::AsLeft;
  const std::string screen = StartScreen(*last_screen);
  if (screen.empty() || !WriteFile(directory + "/SCREEN.DAT", screen))
    return RunRequest::Screen::Cleared;
  return RunRequest::Screen::Given;
}

}  // namespace

std::string RunParameters(const RunRequest& request, std::string& why) {
  if (request.tail.size() > kLongestTail) {
    why = "The command tail is longer than DOS's " + std::to_string(kLongestTail) + " characters";
    return {};
  }
  if (request.tail.find_first_of(std::string_view("\r\0", 2)) != std::string::npos) {
    why = "The command tail holds a character DOS cannot pass (a carriage return ends a tail)";
    return {};
  }
  std::string out;
  auto byte = [&](unsigned value) { out.push_back(static_cast<char>(value & 0xFF)); };
  auto word = [&](unsigned value) {
    byte(value);
    byte(value >> 8);
  };
  auto text = [&](std::string_view s) {
    out.append(s);
    out.push_back('\0');
  };
  byte(static_cast<unsigned>(request.screen));
  word(static_cast<unsigned>(request.year));
  byte(static_cast<unsigned>(request.month));
  byte(static_cast<unsigned>(request.day));
  word(request.ticks & 0xFFFF);
  word(request.ticks >> 16);
  byte(static_cast<unsigned>(request.drives.size()));
  for (const auto& drive : request.drives) text(drive);
  byte(static_cast<unsigned char>(request.current));
  text(request.directory);
  text(request.program);
  byte(static_cast<unsigned>(request.tail.size()));
  out += request.tail;
  out.push_back('\r');
  word(static_cast<unsigned>(request.environment.size()));
  out += request.environment;
  return out;
}

std::string DosEnvironment(char** environment) {
  // What the runner's parameters hold of it, at most, beside the machine's own variables;
  // and a variable as long as SET's line of 127 characters can make.
  constexpr std::size_t kLargest = 2048;
  constexpr std::size_t kLongestVariable = 127 - 4;
  std::string block;
  for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = text.substr(0, equals);
    std::string value(text.substr(equals + 1));
    // The DOS drives' part of PATH only; COMSPEC is the machine's own.
    if (name == "COMSPEC") continue;
    if (name == "PATH") {
      std::string dos;
      std::istringstream parts(value);
      for (std::string part; std::getline(parts, part, ';');) {
        if ((part.size() >= 2 && part[1] == ':') || part.starts_with("\\"))
          dos += (dos.empty() ? "" : ";") + part;
      }
      if (dos.empty()) continue;
      value = dos;
    }
    if (!DosVariable(name, value)) continue;
    const std::string line = std::string(name) + "=" + value;
    if (line.size() > kLongestVariable || block.size() + line.size() + 2 > kLargest) continue;
    block += line;
    block.push_back('\0');
  }
  if (!block.empty()) block.push_back('\0');
  return block;
}

std::optional<MachineConfig> DefaultConfig(bool guest, std::vector<std::string>& notes) {
  const auto emulator = FindDosBox();
  if (!emulator) return std::nullopt;
  const std::vector<Mount> mounts = DriveMounts(notes);
  FreeLetters letters(mounts);
  const auto run = letters.Take();
  if (!run) return std::nullopt;
  const auto shim = IsDosBox074(*emulator) ? StartShim() : std::nullopt;
  MachineConfig config{*emulator, shim.value_or(""), guest && shim.has_value(), *run, {}, {}};
  for (const auto& m : mounts) config.mounts.emplace_back(m.letter, m.root);
  config.settings = UserSettings("", nullptr);
  return config;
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
  if (auto control = TakePassedSocket(KRGUEST_CONTROL_VARIABLE)) control_ = std::move(*control);
}

DosMachine::~DosMachine() = default;

bool DosMachine::OwnsMachine() const {
  return link_ && link_->own();
}

std::optional<MachineLink::Prepared> DosMachine::Prepare(const MachineConfig& config) {
  // A keeper that has gone (the shell's replaced, our own killed) is replaced once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!link_) link_ = MachineLink::Open(control_.get());
    if (!link_) return std::nullopt;
    if (auto prepared = link_->Prepare(config)) return prepared;
    link_.reset();
  }
  return std::nullopt;
}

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
  RunRequest request;
  request.current = plan->current;
  request.directory = plan->directory;
  request.program = plan->program;
  request.tail = plan->tail;
  for (const auto& m : plan->mounts) {
    std::string drive = std::string(1, m.letter) + ":\\";
    for (const auto& dir : plan->directories) {
      if (dir.front() == m.letter) drive = dir;
    }
    request.drives.push_back(drive);
  }
  request.environment = DosEnvironment(environ);
  std::string why;
  if (RunParameters(request, why).empty()) {
    ShowError(why);
    return 1;
  }
  const auto shim = IsDosBox074(*emulator) ? StartShim() : std::nullopt;
  // The emulator draws into the shell's window only through the library of ours it gets.
  const bool guest = control_.get() >= 0 && shim.has_value();
  MachineConfig config{*emulator, shim.value_or(""), guest, plan->run, {}, {}};
  for (const auto& m : plan->mounts) config.mounts.emplace_back(m.letter, m.root);
  config.settings = UserSettings(fs::path(host).parent_path().string(), &plan->notes);
  const auto prepared = Prepare(config);
  if (!prepared) {
    ShowError("Cannot start DOSBox's machine for " + name);
    return 1;
  }
  // TMPDIR may name a directory DOSBox cannot mount.
  if (const std::string refused = Unmountable(prepared->directory); !refused.empty()) {
    ShowError("DOSBox cannot mount the run's directory " + prepared->directory + ": " + refused);
    return 1;
  }
  bool same_screen = false;
  if (guest && prepared->guest.get() >= 0)
    same_screen = BeginGuest(control_.get(), prepared->guest.get(), TakeTypedAhead());
  request.screen = StartingScreen(same_screen, prepared->fresh, prepared->directory, last_screen_);
  SetClock(request);
  const MachineRun run = link_->Run(RunParameters(request, why));
  last_screen_.reset();
  const bool normal =
      run.end == MachineRun::End::Done ||
      (run.end == MachineRun::End::Ended && run.emulator.signal == 0 && run.emulator.code == 0);
  const int status =
      normal ? ReportOutcome(name, *plan, run, config, last_screen_) : EmulatorEnd(run, *emulator);
  if (guest) EndGuest(control_.get(), last_screen_.has_value());
  return status;
}

}  // namespace krcmd
