// Running one command line: its redirections, a drive change, a built-in, a batch file or a
// program; running batch files; and the interpreter's entry.
#include "krcmd/interpreter.h"

#include <fcntl.h>

#include <iostream>

#include "krcmd/commands.h"
#include "krcmd/shell.h"
#include "services/drives.h"
#include "services/files.h"
#include "services/options.h"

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

int Interpreter::RunCommand(const CommandLine& cmd, const Io& io, bool call) {
  const std::string& name = cmd.name;
  if (IsDriveName(name)) return SelectDriveNamed(name);
  if (const Command* command = FindCommand(name)) return command->run(*this, cmd, io);
  const auto program = FindProgram(name);
  if (!program) {
    ShowError("Bad command or file name - " + name);
    return 1;
  }
  if (IsBatchFile(*program)) {
    auto lines = ReadBatchFile(*program);
    if (!lines) {
      Say(io, "Batch file missing\r\n");
      return 0;
    }
    std::vector<std::string> params = {name};
    params.insert(params.end(), cmd.raw.begin(), cmd.raw.end());
    StartBatch(std::move(lines), std::move(params), io, call);
    return 0;
  }
  errorlevel_ = LaunchProgram(*program, cmd.words, cmd.tail, io);
  return errorlevel_;
}

int Interpreter::Execute(std::string_view line, const Io& io, bool call) {
  while (!line.empty() && (IsBlank(line.front()) || line.front() == '@')) line.remove_prefix(1);
  if (line.empty() || line.front() == ':') return 0;  // a label
  std::string error;
  const auto cmd = Parse(line, error);
  int code = 1;
  if (!cmd) {
    ShowError(error);
  } else if (Io here = io; Redirect(*cmd, here)) {
    code = cmd->words.empty() ? 0 : RunCommand(*cmd, here, call);
  }
  status_ = code;
  return code;
}

int Interpreter::Run(std::string_view line) {
  const std::size_t depth = batches_.size();
  if (depth == 0) exit_status_.reset();  // a line of its own, as when called in-process
  Execute(line, Io{});
  RunBatches(depth);
  return exit_status_.value_or(status_);
}

void Interpreter::StartBatch(std::unique_ptr<LineReader> lines, std::vector<std::string> params,
                             const Io& io, bool call) {
  if (call && batches_.size() >= kMaxCallDepth) {
    Say(io, "Insufficient memory\r\n");
    echo_ = echo();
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
  const bool on = echo();
  batches_.pop_back();
  // The ECHO state a batch file leaves stays for its caller.
  set_echo(on);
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

bool IsNulDevice(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\/:");
  std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  name = name.substr(0, name.find('.'));
  return Upper(std::string(name)) == "NUL";
}

int OpenRedirection(const std::string& name, int flags) {
  if (IsNulDevice(name)) return ::open("/dev/null", O_RDWR | O_CLOEXEC);
  return krs::OpenFile(name, flags, krs::Accept::FilesAndDevices);
}

std::string Prompt() {
  const int drive = CurrentDrive();
  return std::string(1, krs::DriveLetter(drive)) + ":" + krs::DosDirectory(drive) + ">";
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
    "krcmd, the small DOS-style command interpreter of krshell. With /C it runs the command\n"
    "line and exits with its exit code; without arguments it reads commands from standard\n"
    "input until EXIT. It takes no other options.\n"
    "\n"
    "Environment:\n"
    "  KRSHELL_DRIVE_<L>  maps drive <L>: to a host directory, as for krshell\n"
    "  PATH               where programs are searched after the current directory\n"
    "  KRSHELL_DOSBOX     runs DOS programs: a path, or none; by default dosbox on PATH\n";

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
