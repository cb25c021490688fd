#include "krcmd/interpreter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>

#include "services/drives.h"
#include "services/files.h"
#include "services/options.h"

namespace krcmd {
namespace {

// Where a command reads and writes: the terminal or its redirections.
struct Io {
  int in = STDIN_FILENO;
  int out = STDOUT_FILENO;
};

void Say(const Io& io, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(io.out, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Error(std::string_view text) {
  const std::string line = std::string(text) + "\r\n";
  (void)::write(STDERR_FILENO, line.data(), line.size());
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string CurrentLocation() {
  const int drive = CurrentDrive();
  return std::string(1, krs::DriveLetter(drive)) + ":" + krs::DosDirectory(drive);
}

bool IsDriveName(const std::string& word) {
  return word.size() == 2 && krs::DriveOf(word);
}

using Args = std::vector<std::string>;
using Builtin = std::function<int(const Args&, const Io&)>;

int Cd(const Args& args, const Io& io) {
  if (args.size() < 2) {
    Say(io, CurrentLocation() + "\r\n");
    return 0;
  }
  if (IsDriveName(args[1])) {  // "CD D:" shows that drive's directory
    const int drive = krs::DriveNumber(args[1][0]);
    if (!krs::DriveExists(drive)) {
      Error("Invalid drive specification");
      return 1;
    }
    Say(io, args[1].substr(0, 1) + ":" + krs::DosDirectory(drive) + "\r\n");
    return 0;
  }
  if (!ChangeDirectory(args[1])) {
    Error("Invalid directory");
    return 1;
  }
  return 0;
}

int Pause(const Args&, const Io& io) {
  Say(io, "Press any key to continue . . . ");
  termios saved{};
  const bool tty = ::tcgetattr(io.in, &saved) == 0;
  if (tty) {
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(io.in, TCSANOW, &raw);
  }
  char key = 0;
  (void)::read(io.in, &key, 1);
  if (tty) ::tcsetattr(io.in, TCSANOW, &saved);
  Say(io, "\r\n");
  return 0;
}

int Echo(const Args& args, const Io& io) {
  if (args.size() < 2) {
    Say(io, "ECHO is on\r\n");
    return 0;
  }
  std::string text;
  for (std::size_t i = 1; i < args.size(); ++i) text += (i > 1 ? " " : "") + args[i];
  Say(io, text + "\r\n");
  return 0;
}

int Cls(const Args&, const Io& io) {
  Say(io, "\x1b[2J\x1b[H");
  return 0;
}

int Exit(const Args& args, const Io&) {
  return args.size() > 1 ? std::atoi(args[1].c_str()) : 0;
}

const std::map<std::string, Builtin>& Builtins() {
  static const std::map<std::string, Builtin> table = {
      {"CD", Cd}, {"CHDIR", Cd}, {"PAUSE", Pause}, {"ECHO", Echo}, {"CLS", Cls}, {"EXIT", Exit},
  };
  return table;
}

bool IsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A file in `dir` named `name` or `name` plus a DOS extension, compared without case.
std::optional<std::string> FindIn(const std::string& dir, const std::string& name) {
  static const std::array<std::string, 5> kExtensions = {"", ".COM", ".EXE", ".BAT", ".SH"};
  std::vector<std::string> names;
  {
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), &::closedir);
    if (!d) return std::nullopt;
    while (dirent* e = ::readdir(d.get())) names.emplace_back(e->d_name);
  }
  std::sort(names.begin(), names.end());
  const std::string base = dir + "/";
  for (const auto& ext : kExtensions) {
    const std::string wanted = name + ext;
    if (IsFile(base + wanted)) return base + wanted;
    for (const auto& candidate : names) {
      if (Upper(candidate) == Upper(wanted) && IsFile(base + candidate)) return base + candidate;
    }
  }
  return std::nullopt;
}

std::optional<std::string> FindProgram(const std::string& name) {
  if (name.find_first_of("\\/:") != std::string::npos) {
    const std::size_t cut = name.find_last_of("\\/:");
    const auto dir = krs::ResolveDosPath(name.substr(0, cut + 1));
    if (!dir || !dir->exists) return std::nullopt;
    return FindIn(dir->host, name.substr(cut + 1));
  }
  if (auto here = FindIn(".", name)) return here;
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string dir = rest.substr(0, colon);
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    if (dir.empty()) continue;
    if (auto found = FindIn(dir, name)) return found;
  }
  return std::nullopt;
}

bool EndsWithIgnoringCase(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && Upper(s.substr(s.size() - suffix.size())) == suffix;
}

int RunBatch(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  int code = 0;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    code = Execute(line);
  }
  return code;
}

int RunProgram(const std::string& path, const Args& args, const Io& io) {
  std::vector<std::string> argv;
  if (!(::access(path.c_str(), X_OK) == 0) && EndsWithIgnoringCase(path, ".SH"))
    argv.push_back("/bin/sh");
  argv.push_back(path);
  for (std::size_t i = 1; i < args.size(); ++i) argv.push_back(HostArgument(args[i]));
  if (argv[0] != "/bin/sh" && ::access(path.c_str(), X_OK) != 0) {
    Error("Access denied");
    return 1;
  }
  // Ctrl+C is for the program: the interpreter outlives it and reports how it ended.
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ignore, &saved);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::sigaction(SIGINT, &saved, nullptr);
    if (io.in != STDIN_FILENO) ::dup2(io.in, STDIN_FILENO);
    if (io.out != STDOUT_FILENO) ::dup2(io.out, STDOUT_FILENO);
    std::vector<char*> raw;
    raw.reserve(argv.size() + 1);
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    ::execv(raw[0], raw.data());
    Error("Cannot run " + path);
    ::_exit(126);
  }
  int status = 0;
  if (pid > 0) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  ::sigaction(SIGINT, &saved, nullptr);
  if (pid < 0) return 1;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

// A file descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The shell's own resolver and opening, so that "cd >krdrive.dat" writes the very file the
// shell reads, and a FIFO under the name fails at once instead of blocking.
int OpenRedirect(const std::string& name, int flags) {
  return krs::OpenFile(name, flags, krs::Accept::FilesAndDevices);
}

}  // namespace

std::optional<CommandLine> Parse(std::string_view line, std::string& error) {
  CommandLine cmd;
  enum class Target { Word, Input, Output } target = Target::Word;
  std::string word;
  bool have_word = false;
  auto finish = [&] {
    if (!have_word) return;
    switch (target) {
      case Target::Word:
        cmd.words.push_back(word);
        break;
      case Target::Input:
        cmd.input = word;
        break;
      case Target::Output:
        cmd.output = word;
        break;
    }
    target = Target::Word;
    word.clear();
    have_word = false;
  };
  auto redirect = [&](Target t) -> bool {
    finish();
    if (target != Target::Word) return false;
    target = t;
    return true;
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      const std::size_t close = line.find('"', i + 1);
      if (close == std::string_view::npos) {
        error = "Missing closing quote";
        return std::nullopt;
      }
      word.append(line.substr(i + 1, close - i - 1));
      have_word = true;
      i = close;
    } else if (c == ' ' || c == '\t') {
      finish();
    } else if (c == '>' || c == '<') {
      const bool append = c == '>' && i + 1 < line.size() && line[i + 1] == '>';
      if (!redirect(c == '<' ? Target::Input : Target::Output)) {
        error = "Syntax error";
        return std::nullopt;
      }
      if (c == '>') cmd.append = append;
      if (append) ++i;
    } else {
      word.push_back(c);
      have_word = true;
    }
  }
  finish();
  if (target != Target::Word) {
    error = "Syntax error";
    return std::nullopt;
  }
  return cmd;
}

std::string HostArgument(const std::string& word) {
  const auto drive = krs::DriveOf(word);
  if (!drive || !krs::DriveExists(*drive)) return word;
  const auto where = krs::ResolveDosPath(word);
  return where ? where->host : word;
}

int Execute(std::string_view line) {
  std::string error;
  const auto cmd = Parse(line, error);
  if (!cmd) {
    Error(error);
    return 1;
  }
  if (cmd->words.empty()) return 0;
  Io io;
  Fd in(cmd->input.empty() ? -1 : OpenRedirect(cmd->input, O_RDONLY));
  if (!cmd->input.empty()) {
    if (in.get() < 0) {
      Error("File not found - " + cmd->input);
      return 1;
    }
    io.in = in.get();
  }
  Fd out(cmd->output.empty()
             ? -1
             : OpenRedirect(cmd->output, O_WRONLY | O_CREAT | (cmd->append ? O_APPEND : O_TRUNC)));
  if (!cmd->output.empty()) {
    if (out.get() < 0) {
      Error("File creation error - " + cmd->output);
      return 1;
    }
    io.out = out.get();
  }
  const std::string& name = cmd->words[0];
  if (IsDriveName(name)) {
    const int drive = krs::DriveNumber(name[0]);
    if (!krs::DriveExists(drive)) {
      Error("Invalid drive specification");
      return 1;
    }
    SelectDrive(static_cast<std::uint16_t>(drive));
    return 0;
  }
  if (auto builtin = Builtins().find(Upper(name)); builtin != Builtins().end()) {
    return builtin->second(cmd->words, io);
  }
  const auto program = FindProgram(name);
  if (!program) {
    Error("Bad command or file name - " + name);
    return 1;
  }
  if (EndsWithIgnoringCase(*program, ".BAT")) return RunBatch(*program);
  return RunProgram(*program, cmd->words, io);
}

constexpr std::string_view kUsage =
    "Usage: krcmd [/C command line]\n"
    "krcmd, the small DOS-style command interpreter of krshell. With /C it runs the command\n"
    "line and exits with its exit code; without arguments it reads commands from standard\n"
    "input until EXIT. It takes no other options.\n"
    "\n"
    "Environment:\n"
    "  KRSHELL_DRIVE_<L>  maps drive <L>: to a host directory, as for krshell\n"
    "  PATH               where programs are searched after the current directory\n";

int Main(int argc, char** argv) {
  if (const auto status = krs::AnswerOptions(argc, argv, "krcmd", kUsage)) return *status;
  if (argc >= 2 && Upper(argv[1]) != "/C") return krs::UsageError(kUsage);
  krs::InitDrives();
  if (argc >= 2 && Upper(argv[1]) == "/C") {
    std::string line;
    for (int i = 2; i < argc; ++i) line += (i > 2 ? " " : "") + std::string(argv[i]);
    return Execute(line);
  }
  // Interactive: one command per line until EXIT or the end of the input.
  int code = 0;
  std::string line;
  for (;;) {
    std::cout << CurrentLocation() << ">" << std::flush;
    if (!std::getline(std::cin, line)) break;
    std::string error;
    const auto cmd = Parse(line, error);
    if (cmd && !cmd->words.empty() && Upper(cmd->words[0]) == "EXIT") return Exit(cmd->words, Io{});
    code = Execute(line);
  }
  return code;
}

}  // namespace krcmd
