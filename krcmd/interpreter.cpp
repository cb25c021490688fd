// Running one command line: its redirections, a drive change, a built-in, a batch file or a
// program; running batch files; and the interpreter's entry.
#include "krcmd/interpreter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <new>
#include <utility>

#include "krcmd/child.h"
#include "krcmd/commands.h"
#include "krcmd/machine.h"
#include "krcmd/shell.h"
#include "krcmd/warm.h"
#include "services/drives.h"
#include "services/files.h"
#include "services/guest_channel.h"
#include "services/options.h"
#include "services/warm_request.h"

namespace krcmd {
namespace {

// CALL nests; past this depth a batch file that calls itself without end is stopped, as DOS
// stops it when its memory runs out.
constexpr std::size_t kMaxCallDepth = 256;

// Opens the line's redirections over `io`; false, with DOS's message given, when one fails.
bool Redirect(const CommandLine& cmd, Io& io) {
  if (!cmd.input.empty()) {
    io.in_file = std::make_shared<Fd>(OpenRedirection(cmd.input, O_RDONLY));
    if (io.in_file->get() < 0) {
      ShowError("File not found - " + cmd.input);
      return false;
    }
    io.in = io.in_file->get();
  }
  if (!cmd.output.empty()) {
    const int flags = O_WRONLY | O_CREAT | (cmd.append ? O_APPEND : O_TRUNC);
    io.out_file = std::make_shared<Fd>(OpenRedirection(cmd.output, flags));
    if (io.out_file->get() < 0) {
      ShowError("File creation error - " + cmd.output);
      return false;
    }
    io.out = io.out_file->get();
  }
  return true;
}

// "X:" makes the drive current.
int SelectDriveNamed(const std::string& name) {
  const int drive = krs::DriveNumber(name[0]);
  if (!krs::DriveExists(drive)) {
    ShowError("Invalid drive specification");
    return 1;
  }
  SelectDrive(static_cast<std::uint16_t>(drive));
  return 0;
}

}  // namespace

int Interpreter::RunCommand(const CommandLine& cmd, const Io& io, bool call, bool last) {
  const std::string& name = cmd.name;
  // A quoted command word names a program: a value composed into it never becomes a built-in.
  if (!cmd.name_quoted) {
    if (IsDriveName(name)) return SelectDriveNamed(name);
    if (const Command* command = FindCommand(name)) return command->run(*this, cmd, io);
  }
  const auto program = FindProgram(name);
  if (!program) {
    ShowError("Bad command or file name - " + name);
    return 1;
  }
  if (IsBatchFile(*program)) {
    auto lines = texts_.Open(*program);
    if (!lines) {
      Say(io, "Batch file missing\r\n");
      return 0;
    }
    std::vector<std::string> params = {name};
    params.insert(params.end(), cmd.raw.begin(), cmd.raw.end());
    StartBatch(std::move(lines), std::move(params), io, call);
    return 0;
  }
  errorlevel_ = LaunchProgram(*program, cmd.words, cmd.tail, io, dos_,
                              last && batches_.empty() && !dos_.OwnsMachine());
  return errorlevel_;
}

int Interpreter::Execute(std::string_view line, const Io& io, bool call) {
  // Only the line Run was given may hand over, not one of the commands it runs in turn.
  const bool last = std::exchange(hand_over_, false);
  while (!line.empty() && (IsBlank(line.front()) || line.front() == '@')) line.remove_prefix(1);
  if (line.empty() || line.front() == ':') return 0;  // a label
  const auto commands = SplitPipeline(line);
  if (commands.size() == 1) return ExecuteCommand(line, io, call, last);
  const bool empty = std::any_of(commands.begin(), commands.end(), [](std::string_view c) {
    return c.find_first_not_of(grammar::kBlanks) == std::string_view::npos;
  });
  if (empty) {
    ShowError("Syntax error");
    return status_ = 1;
  }
  std::shared_ptr<Fd> input;
  for (std::size_t i = 0; i < commands.size() && !exiting(); ++i) {
    Io here = io;
    if (input) {
      here.in_file = input;
      here.in = input->get();
      ::lseek(here.in, 0, SEEK_SET);
    }
    if (i + 1 == commands.size()) return ExecuteCommand(commands[i], here, call, false);
    auto output = std::make_shared<Fd>(OpenTemporaryFile());
    if (output->get() < 0) {
      ShowError("Intermediate file error during pipe");
      return status_ = 1;
    }
    here.out_file = output;
    here.out = output->get();
    here.pipe_error = std::make_shared<int>(0);
    // The command before a pipe runs to its end, batch files it starts included.
    const std::size_t before = batches_.size();
    ++piping_;
    ExecuteCommand(commands[i], here, true, false);
    RunBatches(before);
    --piping_;
    // Part of the output is no output: the pipe stops here, as visibly as DOS's did.
    if (*here.pipe_error != 0) {
      ShowError("Intermediate file error during pipe");
      errorlevel_ = 1;
      return status_ = 1;
    }
    input = std::move(output);
  }
  return status_;
}

int Interpreter::ExecuteCommand(std::string_view line, const Io& io, bool call, bool last) {
  while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
  std::string error;
  const auto cmd = Parse(line, error);
  int code = 1;
  Io here = io;
  here.write_error = std::make_shared<int>(0);
  if (!cmd) {
    ShowError(error);
  } else if (Redirect(*cmd, here)) {
    code = cmd->words.empty() ? 0 : RunCommand(*cmd, here, call, last);
    // The file the line opened for its output closes now, unless a batch file it started
    // writes on; even its close can say that data was lost.
    if (here.out_file != io.out_file && here.out_file.use_count() == 1 && !here.out_file->Close() &&
        *here.write_error == 0)
      *here.write_error = errno;
  }
  if (*here.write_error != 0) {
    ShowError(WriteFailure(*here.write_error));
    if (code == 0) code = 1;
    if (io.pipe_error && here.out == io.out && *io.pipe_error == 0)
      *io.pipe_error = *here.write_error;
  }
  status_ = code;
  return code;
}

int Interpreter::Run(std::string_view line) {
  const std::size_t depth = batches_.size();
  if (depth == 0) exit_status_.reset();  // a line of its own, as when called in-process
  try {
    Execute(line, Io{});
    RunBatches(depth);
  } catch (const std::bad_alloc&) {
    // As DOS does when its memory runs out: the batch files stop, the interpreter goes on.
    batches_.erase(batches_.begin() + static_cast<std::ptrdiff_t>(depth), batches_.end());
    ShowError("Insufficient memory");
    status_ = 1;
  }
  if (depth == 0) HideConsole(false);
  return exit_status_.value_or(status_);
}

void Interpreter::StartBatch(std::unique_ptr<BatchLineReader> lines,
                             std::vector<std::string> params, const Io& io, bool call) {
  if (call && batches_.size() >= kMaxCallDepth) {
    Say(io, "Insufficient memory\r\n");
    batches_.clear();
    return;
  }
  BatchFile batch(std::move(lines), std::move(params), io, echo());
  if (call || batches_.empty()) {
    batches_.push_back(std::move(batch));
  } else {
    batches_.back() = std::move(batch);
  }
}

void Interpreter::EndBatch() {
  // The file the batch file's own line redirected it to closes with it.
  const auto& out = batches_.back().io().out_file;
  if (out && out.use_count() == 1 && !out->Close()) {
    ShowError(WriteFailure(errno));
    status_ = 1;
  }
  // The caller's ECHO state comes back with it, whatever the batch file did to its own.
  batches_.pop_back();
}

void Interpreter::HideConsole(bool hidden) {
  if (hidden && !console_[0]) {
    for (int fd = 0; fd < 3; ++fd)
      console_[static_cast<std::size_t>(fd)].emplace(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    const Fd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    for (int fd = 0; fd < 3; ++fd) ::dup2(null.get(), fd);
  } else if (!hidden && console_[0]) {
    for (int fd = 0; fd < 3; ++fd) {
      auto& saved = console_[static_cast<std::size_t>(fd)];
      ::dup2(saved->get(), fd);
      saved.reset();
    }
  }
}

void Interpreter::set_echo(bool on) {
  if (batches_.empty()) {
    echo_ = on;
  } else {
    batches_.back().set_echo(on);
  }
}

void Interpreter::RunBatches(std::size_t depth) {
  while (batches_.size() > depth && !exit_status_) {
    std::string line;
    Io io;
    if (batches_.back().Next(line, io)) {
      RunBatchLine(line, io);
    } else {
      EndBatch();
    }
  }
}

void Interpreter::RunBatchLine(std::string_view line, const Io& io) {
  while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
  const bool quiet = !line.empty() && line.front() == '@';
  while (!line.empty() && (IsBlank(line.front()) || line.front() == '@')) line.remove_prefix(1);
  if (line.empty() || line.front() == ':') return;
  if (echo() && !quiet) Say(io, "\r\n" + Prompt() + std::string(line) + "\r\n");
  Execute(line, io);
}

bool IsDriveName(const std::string& word) {
  return word.size() == 2 && krs::DriveOf(word);
}

Device DeviceNamed(std::string_view path) {
  // "NUL:" has the colon DOS allows after a device; "D:" alone is a drive.
  if (path.size() > 2 && path.back() == ':') path.remove_suffix(1);
  const std::size_t cut = path.find_last_of("\\/:");
  std::string name =
      Upper(std::string(cut == std::string_view::npos ? path : path.substr(cut + 1)));
  name = name.substr(0, name.find('.'));
  static constexpr std::array<std::pair<std::string_view, Device>, 12> kDevices = {{
      {"NUL", Device::Nul},
      {"CON", Device::Con},
      {"PRN", Device::Printer},
      {"LPT1", Device::Printer},
      {"LPT2", Device::Printer},
      {"LPT3", Device::Printer},
      {"AUX", Device::Serial},
      {"COM1", Device::Serial},
      {"COM2", Device::Serial},
      {"COM3", Device::Serial},
      {"COM4", Device::Serial},
      {"CLOCK$", Device::Nul},
  }};
  for (const auto& [device_name, device] : kDevices) {
    if (name == device_name) return device;
  }
  return Device::None;
}

int OpenTemporaryFile() {
  std::vector<std::string> dirs;
  for (const char* name : {"TEMP", "TMP", "TMPDIR"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    const auto where = krs::DriveOf(value) ? krs::ResolveDosPath(value) : std::nullopt;
    dirs.emplace_back(where ? where->host : value);
  }
  dirs.emplace_back("/tmp");
  for (const auto& dir : dirs) {
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string pattern = dir + "/krpipeXXXXXX";
    const int named = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (named >= 0) {
      ::unlink(pattern.c_str());
      return named;
    }
  }
  return -1;
}

int OpenRedirection(const std::string& name, int flags) {
  switch (DeviceNamed(name)) {
    case Device::None:
      return krs::OpenFile(name, flags, krs::Accept::FilesAndDevices);
    case Device::Con:
      return ::fcntl((flags & O_ACCMODE) == O_RDONLY ? STDIN_FILENO : STDOUT_FILENO,
                     F_DUPFD_CLOEXEC, 0);
    default:
      return ::open("/dev/null", O_RDWR | O_CLOEXEC);
  }
}

std::string CurrentPath() {
  const int drive = CurrentDrive();
  return std::string(1, krs::DriveLetter(drive)) + ":" + krs::DosDirectory(drive);
}

std::string VersionLine() {
  return "krcmd Version " + std::string(krs::Version());
}

std::string Prompt() {
  const char* set = std::getenv("PROMPT");
  // MS-DOS 6's prompt when PROMPT is not set.
  const std::string_view codes = set != nullptr && *set != '\0' ? set : "$P$G";
  // The codes that stand for a text of their own.
  static constexpr std::array<std::pair<char, std::string_view>, 8> kTexts = {{
      {'$', "$"},
      {'Q', "="},
      {'G', ">"},
      {'L', "<"},
      {'B', "|"},
      {'E', "\x1b"},
      {'H', "\b \b"},
      {'_', "\r\n"},
  }};
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
  std::string out;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] != '$') {
      out.push_back(codes[i]);
      continue;
    }
    if (++i == codes.size()) break;
    const char code = Upper(codes[i]);
    const auto text = std::find_if(kTexts.begin(), kTexts.end(),
                                   [&](const auto& entry) { return entry.first == code; });
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::tm tm{};
    ::localtime_r(&now.tv_sec, &tm);
    if (text != kTexts.end()) {
      out += text->second;
    } else if (code == 'P') {
      out += CurrentPath();
    } else if (code == 'N') {
      out += krs::DriveLetter(CurrentDrive());
    } else if (code == 'V') {
      out += VersionLine();
    } else if (code == 'T') {
      out +=
          Format("%2d:%02d:%02d.%02ld", tm.tm_hour, tm.tm_min, tm.tm_sec, now.tv_nsec / 10'000'000);
    } else if (code == 'D') {
      out += Format("%s %02d-%02d-%04d", kDays[static_cast<std::size_t>(tm.tm_wday)], tm.tm_mon + 1,
                    tm.tm_mday, tm.tm_year + 1900);
    }  // else: DOS shows nothing for a code it does not know
  }
  return out;
}

std::string HostArgument(const std::string& word) {
  const auto drive = krs::DriveOf(word);
  if (!drive || !krs::DriveExists(*drive)) return word;
  const auto where = krs::ResolveDosPath(word);
  return where ? where->host : word;
}

int Execute(std::string_view line) {
  return Interpreter().Run(line);
}

constexpr std::string_view kUsage =
    "Usage: krcmd [/C command line]\n"
    "  or:  krcmd [OPTION]\n"
    "krcmd, the small DOS-style command interpreter of krshell. With /C it runs the command\n"
    "line and exits with its exit code; without arguments it reads commands from standard\n"
    "input until EXIT. Everything after /C is the command line, options included.\n"
    "\n"
    "Options:\n"
    "  -h, --help         print this usage and exit\n"
    "  -V, --version      print the version and exit\n"
    "\n"
    "Environment:\n"
    "  KRSHELL_DRIVE_<L>  maps drive <L>: to a host directory, as for krshell (which exports\n"
    "                     the drives of its configuration file this way)\n"
    "  PATH               where programs are searched after the current directory: DOS\n"
    "                     directories (E:\\TOOLS) split at ;, host ones at :\n"
    "  KRSHELL_DOSBOX     runs DOS programs: a path, or none; by default dosbox on PATH\n";

int Main(int argc, char** argv) {
  // The keeper of a DOS machine (krcmd/machine.h), when krcmd is started as one.
  if (auto hub = TakePassedSocket(KRGUEST_MACHINE_VARIABLE)) {
    const char* early = std::getenv("KRSHELL_MACHINE_EARLY");
    const bool ahead = early != nullptr && std::string_view(early) == "1";
    ::unsetenv("KRSHELL_MACHINE_EARLY");
    krs::InitDrives();
    KeepHostPath();
    return KeepMachine(std::move(*hub), ahead);
  }
  // Kept started for the shell: each command line it is asked for runs in a copy of this.
  if (auto socket = TakePassedSocket(krs::kWarmVariable))
    return ServeWarmStarts(std::move(*socket), Main, argc, argv);
  const bool command = argc >= 2 && Upper(argv[1]) == "/C";
  if (!command) {
    krs::Arguments args;
    if (const auto status = krs::ParseArguments(argc, argv, {"krcmd", kUsage, {}, 0, 0}, args))
      return *status;
  }
  krs::InitDrives();
  KeepHostPath();
  if (command) {
    std::string line;
    for (int i = 2; i < argc; ++i) line += (i > 2 ? " " : "") + std::string(argv[i]);
    Interpreter shell;
    shell.HandOverLast();
    return shell.Run(line);
  }
  // Interactive: one command per line until EXIT or the end of the input.
  Interpreter shell;
  int code = 0;
  std::string line;
  for (;;) {
    std::cout << Prompt() << std::flush;
    if (!std::getline(std::cin, line)) break;
    code = shell.Run(line);
    if (shell.exiting()) break;
  }
  return code;
}

}  // namespace krcmd
