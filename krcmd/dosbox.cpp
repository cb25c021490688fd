#include "krcmd/dosbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "krcmd/child.h"
#include "krcmd/io.h"
#include "services/ascii.h"
#include "services/drives.h"
#include "services/guest.h"

namespace krcmd {
namespace {

namespace fs = std::filesystem;
using krs::EndsWithIgnoringCase;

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
      ShowError(std::string("Drive ") + letter + ": (" + root->host +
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
void Announce(pid_t pid) {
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
  return SearchPath([&](const std::string& dir) -> std::optional<std::string> {
    std::string candidate = dir + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
    return std::nullopt;
  });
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
    ShowError(name + " is a DOS program: install the dosbox package to run it");
    return 1;
  }
  std::error_code ec;
  const std::string host = fs::canonical(path, ec).string();
  const std::vector<Mount> mounts = Mounts();
  const auto program = DosPathOf(host, mounts);
  if (ec || !program) {
    ShowError(name + " is on no drive DOSBox can mount");
    return 1;
  }
  const RunDirectory run;
  const std::string conf = run / "dosbox.conf";
  const std::string log = run / "dosbox.log";
  {
    std::ofstream out(conf);
    out << Configuration(mounts, *program, tail);
    if (!run.ok() || !out) {
      ShowError("Cannot write DOSBox's configuration");
      return 1;
    }
  }
  // The emulator's output goes to its log, read for the line that says why it failed.
  const Fd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const Fd out(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ChildStart start;
  start.argv = {*emulator, "-conf", conf};
  start.streams = {null.get(), out.get(), out.get()};
  start.environment = {{"HOME", run.path()}, {"SDL_AUDIODRIVER", "dummy"}};
  start.running = Announce;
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
  return 0;
}

}  // namespace krcmd
