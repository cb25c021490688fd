#include "krcmd/dosbox.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "services/drives.h"
#include "services/guest.h"

namespace krcmd {
namespace {

namespace fs = std::filesystem;

void Say(const std::string& line) {
  const std::string text = line + "\r\n";
  (void)::write(STDERR_FILENO, text.data(), text.size());
}

bool EndsWithIgnoringCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         std::equal(suffix.begin(), suffix.end(), s.end() - static_cast<long>(suffix.size()),
                    [](char a, char b) {
                      return std::toupper(static_cast<unsigned char>(a)) ==
                             std::toupper(static_cast<unsigned char>(b));
                    });
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A directory of the run's own: the configuration, the emulator's home and its log.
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

// The mapped drives DOSBox can mount; one line for each it cannot.
std::vector<Mount> Mounts() {
  std::vector<Mount> mounts;
  for (int drive = 0; drive < krs::kDrives; ++drive) {
    if (!krs::DriveExists(drive)) continue;
    const char letter = krs::DriveLetter(drive);
    const auto root = krs::ResolveDosPath(std::string(1, letter) + ":\\");
    if (!root) continue;
    if (const std::string why = Unmountable(root->host); !why.empty()) {
      Say(std::string("Drive ") + letter + ": (" + root->host +
          ") is not mounted in DOSBox: " + why);
      continue;
    }
    mounts.push_back({letter, root->host == "/" ? std::string() : root->host});
  }
  return mounts;
}

// The program's DOS path on the mounted drive whose root holds it most closely.
std::optional<std::string> DosPathOf(const std::string& host, const std::vector<Mount>& mounts) {
  const Mount* best = nullptr;
  for (const auto& m : mounts) {
    if (host.rfind(m.root + "/", 0) != 0) continue;
    if (best == nullptr || m.root.size() > best->root.size()) best = &m;
  }
  if (best == nullptr) return std::nullopt;
  std::string path = std::string(1, best->letter) + ":" + host.substr(best->root.size());
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::string Configuration(const std::vector<Mount>& mounts, const std::string& program,
                          const std::string& tail) {
  std::string conf = "[sdl]\nfullscreen=false\nautolock=false\n";
  // Drawn at the size the shell shows it at; nearest-neighbour like the shell's own screens.
  const auto guest = krs::GuestSizeFromEnvironment();
  if (guest && guest->width > 0 && guest->height > 0) {
    conf += "output=openglnb\nwindowresolution=" + std::to_string(guest->width) + "x" +
            std::to_string(guest->height) + "\n";
  }
  conf +=
      "[mixer]\nnosound=true\n"
      "[midi]\nmpu401=none\nmididevice=none\n"
      "[autoexec]\n@echo off\n";
  for (const auto& m : mounts) {
    conf +=
        std::string("mount ") + m.letter + " \"" + (m.root.empty() ? "/" : m.root) + "\" > nul\n";
  }
  for (const auto& m : mounts) {
    const std::string dir = krs::DosDirectory(krs::DriveNumber(m.letter));
    if (dir != "\\") conf += std::string("cd ") + m.letter + ":" + dir + " > nul\n";
  }
  conf += std::string(1, krs::DriveLetter(CurrentDrive())) + ":\n";
  // The emulator's welcome banner goes before the program starts.
  conf += "cls\n" + program + tail + "\nexit\n";
  return conf;
}

// Tells the shell on the terminal that the emulator's window is there, or gone (pid 0).
void Announce(int pid) {
  if (krs::GuestSizeFromEnvironment() == std::nullopt) return;
  const int tty = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return;
  const std::string mark = krs::GuestMark(pid);
  (void)::write(tty, mark.data(), mark.size());
  ::close(tty);
}

std::string LastLine(const std::string& path) {
  std::ifstream log(path);
  std::string line, last;
  while (std::getline(log, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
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
  const char* path = std::getenv("PATH");
  std::string rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string dir = rest.substr(0, colon);
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    if (dir.empty()) continue;
    std::string candidate = dir;
    candidate += '/';
    candidate += name;
    if (IsExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string DosTail(const std::vector<std::string>& words) {
  std::string tail;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const bool quote = words[i].find_first_of(" \t") != std::string::npos;
    tail += quote ? " \"" + words[i] + "\"" : " " + words[i];
  }
  return tail;
}

int RunDosProgram(const std::string& path, const std::string& tail) {
  const std::string name = fs::path(path).filename().string();
  const auto emulator = FindDosBox();
  if (!emulator) {
    Say(name + " is a DOS program: install the dosbox package to run it");
    return 1;
  }
  std::error_code ec;
  const std::string host = fs::canonical(path, ec).string();
  const std::vector<Mount> mounts = Mounts();
  const auto program = DosPathOf(host, mounts);
  if (ec || !program) {
    Say(name + " is on no drive DOSBox can mount");
    return 1;
  }
  const RunDirectory run;
  const std::string conf = run / "dosbox.conf";
  const std::string log = run / "dosbox.log";
  {
    std::ofstream out(conf);
    out << Configuration(mounts, *program, tail);
    if (!run.ok() || !out) {
      Say("Cannot write DOSBox's configuration");
      return 1;
    }
  }
  // The emulator's window has the keys; a Ctrl+C on the terminal is not for it.
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ignore, &saved);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The emulator ends with the interpreter, however that ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
    ::sigaction(SIGINT, &saved, nullptr);
    const int null = ::open("/dev/null", O_RDONLY);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (null < 0 || out < 0) ::_exit(127);
    ::dup2(null, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::setenv("HOME", run.path().c_str(), 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::array<char*, 4> argv = {const_cast<char*>(emulator->c_str()), const_cast<char*>("-conf"),
                                 const_cast<char*>(conf.c_str()), nullptr};
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (pid > 0) Announce(pid);
  int status = 0;
  if (pid > 0) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    Announce(0);
  }
  ::sigaction(SIGINT, &saved, nullptr);
  if (pid < 0) {
    Say("Cannot run " + *emulator);
    return 1;
  }
  if (WIFSIGNALED(status)) {
    Say("DOSBox ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
        ::strsignal(WTERMSIG(status)) + ")");
    return 128 + WTERMSIG(status);
  }
  if (WEXITSTATUS(status) == 127 && LastLine(log).empty()) {
    Say("Cannot run " + *emulator);
    return 127;
  }
  if (WEXITSTATUS(status) != 0) {
    Say("DOSBox failed: " + LastLine(log));
    return WEXITSTATUS(status);
  }
  return 0;
}

}  // namespace krcmd
