#include "krcmd/dosbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "krcmd/child.h"
#include "krcmd/io.h"
#include "services/ascii.h"
#include "services/drives.h"
#include "services/guest.h"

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
        word = quoted ? "\"" + *shown + "\"" : *shown;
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

std::string Configuration(const Plan& plan, const std::string& run_dir) {
  std::string conf = "[sdl]\nfullscreen=false\nautolock=false\n";
  // Drawn at the size the shell shows it at; nearest-neighbour like the shell's own screens.
  const auto guest = krs::GuestSizeFromEnvironment();
  if (guest && guest->width > 0 && guest->height > 0) {
    conf += "output=openglnb\nwindowresolution=" + std::to_string(guest->width) + "x" +
            std::to_string(guest->height) + "\n";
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

// Writes to the terminal krcmd runs on, whatever its output is redirected to: the screen and
// the marks are the terminal's.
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

// The terminal with line editing, echo and signals off while krcmd reads the keys typed ahead
// of the emulator: a line not yet ended is read too, and a Ctrl+C among them is the program's.
class KeysMode {
 public:
  explicit KeysMode(int tty) : tty_(tty) {
    set_ = tty_ >= 0 && ::tcgetattr(tty_, &saved_) == 0;
    termios keys = saved_;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    set_ = set_ && ::tcsetattr(tty_, TCSANOW, &keys) == 0;
  }
  KeysMode(const KeysMode&) = delete;
  KeysMode& operator=(const KeysMode&) = delete;
  ~KeysMode() {
    if (set_) (void)::tcsetattr(tty_, TCSANOW, &saved_);
  }
  bool set() const { return set_; }

 private:
  int tty_;
  termios saved_{};
  bool set_ = false;
};

struct Answer {
  std::string typed;         // the keys typed before the emulator's window had the keyboard
  bool same_screen = false;  // the terminal shows the last screen krcmd drew, and nothing since
};

// Tells the shell on the terminal that the emulator's window is coming, or gone (pid 0). For
// the coming one: the shell's answer, read up to its end (it comes at once; at most a second
// is waited for).
Answer Announce(pid_t pid, bool marks_ready) {
  if (krs::GuestSizeFromEnvironment() == std::nullopt) return {};
  const std::string mark = krs::GuestMark({pid, marks_ready && pid != 0});
  if (pid == 0) {
    ToTerminal(mark);
    return {};
  }
  const Fd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  const KeysMode mode(tty.get());
  ToTerminal(mark);
  std::string typed;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (mode.set()) {
    for (const auto answer : {krs::kGuestAnswer, krs::kGuestAnswerSameScreen}) {
      if (const auto at = typed.find(answer); at != std::string::npos) {
        typed.resize(at);
        return {typed, answer == krs::kGuestAnswerSameScreen};
      }
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd fd{tty.get(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) < 0) break;
    std::array<char, 256> buf{};
    const ssize_t n = ::read(tty.get(), buf.data(), buf.size());
    if (n > 0) typed.append(buf.data(), static_cast<std::size_t>(n));
    if (n <= 0 && (fd.revents & (POLLHUP | POLLERR)) != 0) break;  // hung up
  }
  return {typed};
}

// The screen the last DOS program of this krcmd left on the terminal, for the next one to
// start on as long as the terminal shows nothing else, as on a DOS PC.
std::optional<DosOutcome>& LastScreen() {
  static std::optional<DosOutcome> screen;
  return screen;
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
// the helper that starts the program and what it is to start.
bool WriteRunFiles(const RunDirectory& run, const Plan& plan, const std::string& params) {
  return run.ok() && WriteFile(run / "dosbox.conf", Configuration(plan, run.path())) &&
         WriteFile(run / "defaults.conf",
                   "[cpu]\ncycles=" + std::string(kCycles) + "\n[render]\naspect=true\n") &&
         WriteFile(run / "DOSRUN.COM",
                   std::string_view(reinterpret_cast<const char*>(kDosRun), kDosRunSize)) &&
         WriteFile(run / "RUN.DAT", params + DosKeystrokes(""));
}

// What the helper reported once DOSBox ended normally: the program's last screen on the
// terminal, what went wrong in one line each, and the status krcmd ends with.
int ReportOutcome(const std::string& name, const Plan& plan, const RunDirectory& run,
                  const std::vector<std::string>& user, const std::string& log) {
  const auto outcome = ParseDosOutcome(ReadAll(run / "RESULT.DAT"));
  LastScreen().reset();
  if (outcome && outcome->refused == DosOutcome::Refused::Nothing) {
    ToTerminal(ScreenOutput(*outcome) + krs::ScreenMark());
    LastScreen() = outcome;
  }
  for (const auto& line : plan.notes) ShowError(line);
  const auto messages = ConfigurationMessages(ReadAll(log), user);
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

int RunDosProgram(const std::string& path, std::string_view tail) {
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
  const auto plan = MakePlan(host, tail);
  if (!plan) return 1;
  std::string why;
  const std::string params = RunParameters(plan->program, plan->directory, plan->tail, why);
  if (params.empty()) {
    ShowError(why);
    return 1;
  }
  const RunDirectory run;
  const std::string conf = run / "dosbox.conf";
  const std::string defaults = run / "defaults.conf";
  const std::string log = run / "dosbox.log";
  if (!WriteRunFiles(run, *plan, params)) {
    ShowError("Cannot write DOSBox's configuration");
    return 1;
  }
  // TMPDIR may name a directory DOSBox cannot mount.
  if (const std::string refused = Unmountable(run.path()); !refused.empty()) {
    ShowError("DOSBox cannot mount the run's directory " + run.path() + ": " + refused);
    return 1;
  }
  const std::vector<std::string> user = UserConfigurations(fs::path(host).parent_path().string());
  ChildStart start;
  start.argv = {*emulator, "-conf", defaults};
  for (const auto& file : user) start.argv.insert(start.argv.end(), {"-conf", file});
  start.argv.insert(start.argv.end(), {"-conf", conf});
  // The emulator's output goes to its log, read for what it says of the user's settings and
  // for the line that says why it failed.
  const Fd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const Fd out(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  start.streams = {null.get(), out.get(), out.get()};
  start.environment = {{"HOME", run.path()}};
  const auto shim = IsDosBox074(*emulator) ? StartShim() : std::nullopt;
  if (shim) {
    const char* preload = std::getenv("LD_PRELOAD");
    start.environment.emplace_back(
        "LD_PRELOAD",
        *shim + (preload != nullptr && *preload != '\0' ? ":" + std::string(preload) : ""));
  }
  // The keys typed so far are the program's first, ahead of those its window gets.
  start.running = [&, ready = shim.has_value()](pid_t pid) {
    const Answer answer = Announce(pid, ready);
    if (!answer.typed.empty())
      (void)WriteFile(run / "RUN.DAT", params + DosKeystrokes(answer.typed));
    if (answer.same_screen && LastScreen()) {
      if (const std::string screen = StartScreen(*LastScreen()); !screen.empty())
        (void)WriteFile(run / "SCREEN.DAT", screen);
    }
  };
  const auto end = null.get() < 0 || out.get() < 0 ? std::nullopt : RunChild(start);
  if (!end) {
    ShowError("Cannot run " + *emulator);
    return 127;
  }
  if (end->signal != 0) {
    ShowError("DOSBox ended by signal " + std::to_string(end->signal) + " (" +
              ::strsignal(end->signal) + ")");
    return end->code;
  }
  if (end->code != 0) {
    ShowError("DOSBox failed: " + LastLine(log));
    return end->code;
  }
  return ReportOutcome(name, *plan, run, user, log);
}

}  // namespace krcmd
