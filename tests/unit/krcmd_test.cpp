// krcmd run for real, as the shell runs it: "krcmd /C <command>". The batch language itself is
// checked against DOSBox's shell by the corpus in tests/batch; these are the cases DOSBox cannot
// judge: host programs, line ends, endless batch files, the shell's own additions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <thread>

#include "krcmd/interpreter.h"
#include "services/options.h"
#include "tests/support/support.h"

namespace {

using krtest::ReadFile;
using krtest::StartDirectory;
using krtest::WriteFile;
namespace fs = std::filesystem;

struct Outcome {
  int code;
  std::string output;
  long peak_kib = 0;  // the most memory it held (its maximum resident set)
};

// Starts krcmd /C line with its output (both streams) to a pipe and no input; `prepare` runs
// in the child first (a limit to run under).
pid_t Start(const std::string& line, int& out, const std::function<void()>& prepare = {}) {
  std::array<int, 2> p{};
  if (::pipe(p.data()) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (prepare) prepare();
    ::dup2(p[1], STDOUT_FILENO);
    ::dup2(p[1], STDERR_FILENO);
    ::close(p[0]);
    ::close(p[1]);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, STDIN_FILENO);
    ::execl(KRCMD_PATH, KRCMD_PATH, "/C", line.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(p[1]);
  out = p[0];
  return pid;
}

Outcome Krcmd(const std::string& line, const std::function<void()>& prepare = {}) {
  int out = -1;
  const pid_t pid = Start(line, out, prepare);
  std::string text;
  std::array<char, 4096> buf{};
  for (ssize_t n; (n = ::read(out, buf.data(), buf.size())) > 0;)
    text.append(buf.data(), static_cast<std::size_t>(n));
  ::close(out);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), text, usage.ru_maxrss};
}

void WriteBatch(const fs::path& path, const std::string& lf_text) {
  std::string dos;
  for (char c : lf_text) dos += c == '\n' ? std::string("\r\n") : std::string(1, c);
  WriteFile(path, dos);
}

TEST(Krcmd, CdWritesTheDriveAndPathOverAnOldFile) {
  StartDirectory start;
  std::filesystem::create_directories(start / "Games");
  WriteFile(start / "Games" / "krdrive.dat", "something much longer than the answer\r\n");
  std::filesystem::current_path(start / "Games");
  EXPECT_EQ(Krcmd("cd >krdrive.dat").code, 0);
  EXPECT_EQ(ReadFile(start / "Games" / "krdrive.dat"), "D:\\Games\r\n");
  EXPECT_EQ(Krcmd("CD").output, "D:\\Games\r\n");
  EXPECT_EQ(Krcmd("echo one>>krdrive.dat").code, 0);
  EXPECT_EQ(ReadFile(start / "Games" / "krdrive.dat"), "D:\\Games\r\none\r\n");
}

TEST(Krcmd, RunsProgramsFoundCaseInsensitivelyWithTheirArguments) {
  StartDirectory start;
  std::filesystem::create_directories(start / "Games" / "Sector9");
  krtest::WriteScript(start / "Roster.sh",
                      "printf '%s|' \"$@\" > args.txt; pwd >> args.txt; exit 3\n");
  const Outcome run = Krcmd("ROSTER D:\\GAMES\\SECTOR9 \"two words\" 7");
  EXPECT_EQ(run.code, 3);
  EXPECT_EQ(ReadFile(start / "args.txt"), (start / "Games" / "Sector9").string() + "|two words|7|" +
                                              start.dir.path().string() + "\n");
}

// A file that is not a program does not end the search; a script without "#!" runs in sh.
TEST(Krcmd, FindsProgramsAsDosDoes) {
  StartDirectory start;
  WriteFile(start / "report", "data, not a program\n");
  krtest::WriteScript(start / "report.sh", "echo from report.sh\n");
  WriteFile(start / "LS", "a data file named like a program on PATH\n");
  WriteFile(start / "plain.sh", "echo plain $1\n");
  fs::permissions(start / "plain.sh", fs::perms::owner_all);
  WriteFile(start / "readable.sh", "echo readable\n");
  fs::permissions(start / "readable.sh", fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    std::string command, output;
  };
  const Case cases[] = {
      {"report", "from report.sh\n"},
      {"plain x", "plain x\n"},
      {"READABLE", "readable\n"},
  };
  for (const auto& c : cases) {
    const Outcome run = Krcmd(c.command);
    EXPECT_EQ(run.code, 0) << c.command << ": " << run.output;
    EXPECT_EQ(run.output, c.output) << c.command;
  }
  krtest::ScopedEnv path("PATH", "/bin:/usr/bin");
  const Outcome ls = Krcmd("ls -1 LS");
  EXPECT_EQ(ls.code, 0) << ls.output;
  EXPECT_EQ(ls.output, "LS\n");
}

// A large directory on PATH is searched by an index of its names in the cache directory once
// it has been left alone for a while; any change to it makes krcmd read it again, so that a
// program added, removed or renamed there in mixed case is found, or not, at once.
TEST(Krcmd, ALargeDirectoryOnPathIsIndexedAndReadAgainWhenItChanges) {
  StartDirectory start;
  const fs::path big = start / "big";
  fs::create_directory(big);
  for (int i = 0; i < 2000; ++i) WriteFile(big / ("file" + std::to_string(i)), "");
  krtest::WriteScript(big / "MixedTool", "echo mixed tool\n");
  const krtest::ScopedEnv cache("XDG_CACHE_HOME", (start / "cache").string());
  const krtest::ScopedEnv path("PATH", big.string() + ":/bin:/usr/bin");
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // settled: it gets an index
  struct Step {
    std::function<void()> change;
    std::string command, output;
  };
  const Step steps[] = {
      {[] {}, "mixedtool", "mixed tool\n"},  // listed, and its index written
      {[] {}, "MIXEDtool", "mixed tool\n"},  // from the index
      {[&] { krtest::WriteScript(big / "NewTool", "echo new tool\n"); }, "newtool", "new tool\n"},
      {[&] { fs::remove(big / "MixedTool"); }, "mixedtool",
       "Bad command or file name - mixedtool\r\n"},
      {[&] { fs::rename(big / "NewTool", big / "RenamedTool"); }, "renamedtool", "new tool\n"},
  };
  for (const auto& step : steps) {
    step.change();
    const Outcome run = Krcmd(step.command);
    EXPECT_EQ(run.output, step.output) << step.command;
  }
  EXPECT_FALSE(fs::is_empty(start / "cache" / "krshell"));
}

// Where the search looks first: the current directory in every case, then each directory of
// PATH by the names it looks up directly (as typed, lower, upper case), then by listing them
// for a name in any other case; in a directory .COM before .EXE before .BAT before .SH.
TEST(Krcmd, SearchesTheCurrentDirectoryThenPathAsDosDoes) {
  StartDirectory start;
  const fs::path bin = start / "bin";
  fs::create_directory(bin);
  auto say = [](const fs::path& p, const std::string& what) {
    krtest::WriteScript(p, "echo " + what + "\n");
  };
  say(start / "Mixed.Sh", "mixed here");
  say(bin / "mixed", "mixed on PATH");
  say(bin / "order.exe", "order.exe");
  say(bin / "ORDER.COM", "ORDER.COM");
  say(bin / "Listed.Sh", "listed");
  say(bin / "listed.dat", "a data file is no program");
  fs::permissions(bin / "listed.dat", fs::perms::owner_read | fs::perms::owner_write);
  krtest::ScopedEnv path("PATH", bin.string() + ":/bin:/usr/bin");
  struct Case {
    std::string command, output;
  };
  const Case cases[] = {
      {"mixed", "mixed here\n"},  // a listing of the current directory beats PATH's exact name
      {"order", "ORDER.COM\n"},
      {"LISTED", "listed\n"},
      {"bin\\LISTED", "listed\n"},
  };
  for (const auto& c : cases) {
    const Outcome run = Krcmd(c.command);
    EXPECT_EQ(run.code, 0) << c.command << ": " << run.output;
    EXPECT_EQ(run.output, c.output) << c.command;
  }
  const Outcome unknown = Krcmd(std::string(100000, 'x'));
  EXPECT_EQ(unknown.code, 1);
  EXPECT_NE(unknown.output.find("Bad command or file name"), std::string::npos);
}

// A DOS PATH and the host's both work: programs and batch files in the DOS directories a batch
// file puts on PATH are found, host programs still start from the host's directories, and a
// host program finds its own tools whatever the batch file made of PATH.
TEST(Krcmd, ADosPathAndTheHostPathBothWork) {
  StartDirectory start;
  const fs::path bin = start / "hostbin";
  fs::create_directories(bin);
  fs::create_directories(start / "e" / "Tools");
  krtest::ScopedEnv drive_e("KRSHELL_DRIVE_E", (start / "e").string());
  krtest::ScopedEnv path("PATH", bin.string() + ":/bin:/usr/bin");
  WriteBatch(start / "e" / "Tools" / "dtool.bat", "echo dtool %1\n");
  // A host program that runs a tool of its own by name, and shows the PATH it got.
  krtest::WriteScript(bin / "htool", "helper; echo \"$PATH\"\n");
  krtest::WriteScript(bin / "helper", "echo helper\n");
  WriteBatch(start / "added.bat",
             "@echo off\nset PATH=E:\\TOOLS;%PATH%\ncall dtool one\nhtool\necho %PATH%\n");
  WriteBatch(start / "replaced.bat",
             "@echo off\nset PATH=E:\\TOOLS\ncall dtool two\nhtool\necho %PATH%\n");
  const std::string host = bin.string() + ":/bin:/usr/bin";
  const std::string tools = (start / "e" / "Tools").string();
  const Outcome added = Krcmd("added");
  EXPECT_EQ(added.output,
            "dtool one\r\nhelper\n" + tools + ":" + host + "\nE:\\TOOLS;" + host + "\r\n");
  const Outcome replaced = Krcmd("replaced");
  EXPECT_EQ(replaced.output, "dtool two\r\nhelper\n" + tools + ":" + host + "\nE:\\TOOLS\r\n");
}

TEST(Krcmd, ReportsWhatItCannotDo) {
  StartDirectory start;
  struct Case {
    std::string command;
    std::string message;
  };
  const Case cases[] = {
      {"nosuchprogram", "Bad command or file name"},
      {"echo x >Q:\\nowhere", "File creation error"},
      {"echo x >", "Syntax error"},
      {"echo x > >y", "Syntax error"},
      {"cat <missing.txt", "File not found"},
      {"H:", "Invalid drive specification"},
      {"call nosuchbatch", "Bad command or file name"},
  };
  for (const auto& c : cases) {
    const Outcome run = Krcmd(c.command);
    EXPECT_NE(run.code, 0) << c.command;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.command << ": " << run.output;
  }
}

// VER shows krcmd's own line in MS-DOS's form, between blank lines as DOS shows it.
TEST(Krcmd, VerNamesKrcmdAsDosNamesItself) {
  const Outcome run = Krcmd("ver");
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.output, "\r\nkrcmd Version " + std::string(krs::Version()) + "\r\n");
}

// Runs krcmd with files limited to `bytes`: a write past it fails (EFBIG) as on a full disk.
std::function<void()> FilesUpTo(rlim_t bytes) {
  return [bytes] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, bytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  };
}

// A file system of 64 KiB at `dir`, mounted in a mount namespace of the test process's own so
// that it goes with the process; mounted() is false where that is refused (not root).
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& dir) : dir_(dir) {
    mounted_ = ::unshare(CLONE_NEWNS) == 0 &&
               ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount("krtest", dir.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path dir_;
  bool mounted_ = false;
};

// A write that fails ends its command with DOS's message and a non-zero status, and COPY
// leaves no partial target: writes onto a full device, past a file size limit, onto a full
// disk and onto a read-only file.
TEST(Krcmd, AFailedWriteIsAFailedCommand) {
  StartDirectory start;
  WriteFile(start / "big.txt", std::string(200 * 1024, 'x'));
  WriteFile(start / "log.txt", "old log\r\n");
  WriteFile(start / "ro.txt", "read-only\r\n");
  fs::permissions(start / "ro.txt", fs::perms::owner_read);
  WriteBatch(start / "talk.bat", "@echo off\necho one\necho two\n");
  fs::create_directory(start / "disk");
  const SmallDisk disk(start / "disk");
  constexpr rlim_t kUnlimited = RLIM_INFINITY;
  struct Case {
    std::string command;
    rlim_t file_size;  // the limit it runs under
    std::string message;
    std::string file;                    // a file COPY must leave as it was, or not make
    std::optional<std::string> content;  // what that file holds afterwards; none: it is not there
  };
  std::vector<Case> cases = {
      {"echo hi > C:\\DEV\\FULL", kUnlimited, "Insufficient disk space", "", {}},
      {"dir >c:\\dev\\full", kUnlimited, "Insufficient disk space", "", {}},
      {"talk >C:\\DEV\\FULL", kUnlimited, "Insufficient disk space", "", {}},
      {"cd >krdrive.dat", 0, "Insufficient disk space", "", {}},
      {"type big.txt >typed.txt", 64 * 1024, "Insufficient disk space", "", {}},
      {"copy big.txt copied.txt", 64 * 1024, "Insufficient disk space\r\n        0 file(s) copied",
       "copied.txt", std::nullopt},
      {"copy log.txt+big.txt", 64 * 1024, "Insufficient disk space", "log.txt", "old log\r\n"},
      {"copy big.txt C:\\DEV\\FULL", kUnlimited, "Insufficient disk space", "", {}},
      {"copy big.txt ro.txt", kUnlimited, "Access denied\r\n        0 file(s) copied", "ro.txt",
       "read-only\r\n"},
  };
  if (disk.mounted()) {
    cases.push_back({"copy big.txt disk\\big.txt", kUnlimited, "Insufficient disk space",
                     "disk/big.txt", std::nullopt});
  } else {
    std::cout << "no small disk (mounting is refused): the full disk is the file size limit\n";
  }
  for (const auto& c : cases) {
    const Outcome run = Krcmd(
        c.command, c.file_size == kUnlimited ? std::function<void()>{} : FilesUpTo(c.file_size));
    EXPECT_NE(run.code, 0) << c.command;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.command << ": " << run.output;
    if (!c.file.empty()) {
      EXPECT_EQ(fs::exists(start / c.file), c.content.has_value()) << c.command;
      if (c.content) {
        EXPECT_EQ(ReadFile(start / c.file), *c.content) << c.command;
      }
    }
  }
  EXPECT_TRUE(fs::is_character_file("/dev/full"));  // a device is never removed
}

// A pipe whose temporary file cannot take the output (TEMP on a full disk) fails where it
// can be seen: DOS's message, a non-zero status and error level, and the command after the
// pipe is not given part of the output, whether a host program, a built-in or a batch file
// wrote it.
TEST(Krcmd, APipeWhoseTemporaryCannotBeWrittenFailsVisibly) {
  StartDirectory start;
  fs::create_directory(start / "temp");
  const SmallDisk disk(start / "temp");
  if (!disk.mounted()) GTEST_SKIP() << "no small disk (mounting is refused)";
  WriteFile(start / "big.txt", std::string(200 * 1024, 'x'));
  WriteBatch(start / "talk.bat", "@echo off\ntype big.txt\n");
  const std::string temp = (start / "temp").string();
  for (const std::string producer : {"seq 1 100000", "type big.txt", "call talk.bat"}) {
    WriteBatch(start / "pipe.bat", "@echo off\n" + producer +
                                       " | wc -c >count.txt\nif errorlevel 1 echo seen>seen.txt\n");
    const Outcome run = Krcmd("pipe.bat", [&] { ::setenv("TEMP", temp.c_str(), 1); });
    EXPECT_NE(run.output.find("Insufficient disk space\r\nIntermediate file error during pipe"),
              std::string::npos)
        << producer << ": " << run.output;
    EXPECT_FALSE(fs::exists(start / "count.txt")) << producer;
    EXPECT_TRUE(fs::exists(start / "seen.txt")) << producer;
    fs::remove(start / "seen.txt");
    // The command line alone ends with the pipe's failure.
    EXPECT_EQ(Krcmd(producer + " | wc -c", [&] { ::setenv("TEMP", temp.c_str(), 1); }).code, 1)
        << producer;
  }
  // With room for it, the whole output goes through.
  const Outcome whole = Krcmd("seq 1 100000 | wc -l");
  EXPECT_EQ(whole.code, 0);
  EXPECT_EQ(whole.output, "100000\n");
}

// Each side of a pipe runs to its end, the output of one the input of the next, host
// programs as well as built-ins: one that stops reading early, or fails, ends nothing else.
TEST(Krcmd, PipesJoinBuiltinsAndHostPrograms) {
  StartDirectory start;
  WriteFile(start / "big.txt", std::string(1 << 20, 'x'));
  WriteFile(start / "lines.txt", "b\r\na\r\n");
  struct Case {
    std::string command;
    int code;
    std::string output;
  };
  const Case cases[] = {
      {"type lines.txt | sort", 0, "a\r\nb\r\n"}, {"type big.txt | head -c 3", 0, "xxx"},
      {"head -c 2 big.txt | more", 0, "xx"},      {"echo x | false", 1, ""},
      {"false | echo after", 0, "after\r\n"},     {"echo \"a|b\" | cat >piped.txt", 0, ""},
      {"echo x |", 1, "Syntax error\r\n"},        {"| echo x", 1, "Syntax error\r\n"},
  };
  for (const auto& c : cases) {
    const Outcome run = Krcmd(c.command);
    EXPECT_EQ(run.code, c.code) << c.command;
    EXPECT_EQ(run.output, c.output) << c.command;
  }
  EXPECT_EQ(ReadFile(start / "piped.txt"), "\"a|b\" \r\n");
}

// A command word with a quote in it is a program's name: a list value composed into it as
// "RD" never removes a directory, "C:" never changes drive.
TEST(Krcmd, AQuotedCommandWordIsNeverABuiltin) {
  StartDirectory start;
  fs::create_directory(start / "PP");
  for (const std::string line : {"\"RD\" PP", "\"R\"D PP", "\"rd\" PP > out.txt"}) {
    const Outcome run = Krcmd(line);
    EXPECT_NE(run.code, 0) << line;
    EXPECT_NE(run.output.find("Bad command or file name"), std::string::npos) << line;
    EXPECT_TRUE(fs::is_directory(start / "PP")) << line;
  }
  EXPECT_NE(Krcmd("\"C:\"").output.find("Bad command or file name"), std::string::npos);
  EXPECT_EQ(Krcmd("RD PP").code, 0);
  EXPECT_FALSE(fs::exists(start / "PP"));
}

// On a terminal MORE stops after each screen (24 lines of the 25) with "-- More --" and goes
// on at a key from the keyboard, while its input is the pipe.
TEST(Krcmd, MoreStopsAfterEachScreenOnATerminal) {
  StartDirectory start;
  std::string text;
  for (int i = 1; i <= 60; ++i) text += std::to_string(i) + "\r\n";
  WriteFile(start / "lines.txt", text);
  const krtest::Deadline deadline;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    ::execl(KRCMD_PATH, KRCMD_PATH, "/C", "type lines.txt | more", nullptr);
    ::_exit(127);
  }
  std::string shown;
  auto read_until = [&](const std::string& what) {
    std::array<char, 4096> buf{};
    while (shown.find(what) == std::string::npos) {
      const ssize_t n = ::read(master, buf.data(), buf.size());
      if (n <= 0) return false;
      shown.append(buf.data(), static_cast<std::size_t>(n));
    }
    return true;
  };
  ASSERT_TRUE(read_until("-- More --"));
  EXPECT_NE(shown.find("\n24\r"), std::string::npos);
  EXPECT_EQ(shown.find("\n25\r"), std::string::npos);
  ASSERT_EQ(::write(master, " ", 1), 1);
  shown.clear();
  ASSERT_TRUE(read_until("-- More --"));
  EXPECT_NE(shown.find("48\r"), std::string::npos);
  EXPECT_EQ(shown.find("49\r"), std::string::npos);
  ASSERT_EQ(::write(master, " ", 1), 1);
  ASSERT_TRUE(read_until("60\r"));
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(Krcmd, BuiltinsAndInputRedirection) {
  StartDirectory start;
  WriteFile(start / "in.txt", "hello\n");
  EXPECT_EQ(Krcmd("exit 5").code, 5);
  EXPECT_EQ(Krcmd("echo a  \"b\"\tc").output, "a  \"b\"\tc\r\n");
  EXPECT_EQ(Krcmd("echo \"open quote").output, "\"open quote\r\n");
  EXPECT_EQ(Krcmd("cat <in.txt").output, "hello\n");
  EXPECT_EQ(Krcmd("pause").output, "Press any key to continue . . . \r\n");  // end of input
}

// What a batch file sees of the programs it runs: their exit codes, its SET variables.
TEST(Krcmd, BatchFilesAndHostPrograms) {
  StartDirectory start;
  krtest::WriteScript(start / "three.sh", "exit 3\n");
  krtest::WriteScript(start / "showenv.sh", "echo \"[$GAMEDIR]\"\n");
  WriteBatch(start / "levels.bat",
             "@echo off\nthree\nif errorlevel 3 echo three or more\nif errorlevel 4 echo four\n"
             "set GAMEDIR=d:\\games\nshowenv\nset GAMEDIR=\nshowenv\n");
  const Outcome run = Krcmd("levels");
  EXPECT_EQ(run.output, "three or more\r\n[d:\\games]\n[]\n");
}

// A program started from a batch file finds the drives as the batch left them: a nested krcmd
// is on the batch's current drive (E: lies inside D: here, so the directory alone does not say
// which) and finds the batch's directory on a drive it is not on.
TEST(Krcmd, ProgramsStartOnTheBatchFilesDrives) {
  StartDirectory start;
  fs::create_directories(start / "Games" / "Levels");
  krtest::ScopedEnv drive_e("KRSHELL_DRIVE_E", (start / "Games").string());
  krtest::ScopedEnv current("KRSHELL_CURRENT", "D");
  krtest::ScopedEnv dir_e("KRSHELL_DIR_E", std::nullopt);
  krtest::ScopedEnv path("PATH", fs::path(KRCMD_PATH).parent_path().string() + ":/bin:/usr/bin");
  WriteBatch(start / "showe.bat", "@echo off\ne:\ncd\n");
  WriteBatch(start / "nested.bat", "@echo off\ne:\ncd levels\nkrcmd /C cd\nd:\nkrcmd /C showe\n");
  const Outcome run = Krcmd("nested");
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_EQ(run.output, "E:\\Levels\r\nE:\\Levels\r\n");
}

// EXIT ends the interpreter at once, nested or not, with its status.
TEST(Krcmd, ExitInABatchFileEndsTheInterpreter) {
  StartDirectory start;
  WriteBatch(start / "inner.bat", "@echo off\necho inner\nexit 7\necho not this\n");
  WriteBatch(start / "outer.bat", "@echo off\ncall inner\necho nor this\n");
  for (const char* batch : {"inner", "outer"}) {
    const Outcome run = Krcmd(batch);
    EXPECT_EQ(run.code, 7) << batch;
    EXPECT_EQ(run.output, "inner\r\n") << batch;
  }
}

// The redirection of the line that starts a batch file takes all of that batch's output.
TEST(Krcmd, ARedirectionAppliesToTheBatchFileItStarts) {
  StartDirectory start;
  WriteBatch(start / "sub.bat", "@echo off\necho one\ncd\n");
  WriteBatch(start / "main.bat", "@echo off\ncall sub >called.txt\nsub >>chained.txt\n");
  EXPECT_EQ(Krcmd("sub >top.txt").output, "");
  EXPECT_EQ(ReadFile(start / "top.txt"), "one\r\nD:\\\r\n");
  EXPECT_EQ(Krcmd("main").output, "");
  EXPECT_EQ(ReadFile(start / "called.txt"), "one\r\nD:\\\r\n");
  EXPECT_EQ(ReadFile(start / "chained.txt"), "one\r\nD:\\\r\n");
}

// Lines end at CR LF, LF or CR; the last may have no end; a long line is read whole.
TEST(Krcmd, ReadsEveryKindOfLineEnd) {
  StartDirectory start;
  const std::string lines[] = {"@echo off", "echo one", "echo " + std::string(1000, 'x'),
                               "echo last"};
  const std::string want = "one\r\n" + std::string(1000, 'x') + "\r\nlast\r\n";
  for (const char* end : {"\r\n", "\n", "\r"}) {
    std::string text;
    for (const auto& line : lines) text += line + end;
    WriteFile(start / "ends.bat", text);
    EXPECT_EQ(Krcmd("ends").output, want) << "line end " << static_cast<int>(end[0]);
    text.resize(text.size() - std::string(end).size());
    WriteFile(start / "ends.bat", text);
    EXPECT_EQ(Krcmd("ends").output, want) << "no last line end";
  }
}

// A batch file that names itself, or jumps back, runs until Ctrl+C, in constant memory.
TEST(Krcmd, EndlessBatchFilesRunUntilInterrupted) {
  StartDirectory start;
  WriteBatch(start / "again.bat", "@echo off\necho x>>count.txt\nagain\n");
  WriteBatch(start / "jump.bat", "@echo off\n:top\necho x>>count.txt\ngoto top\n");
  for (const char* batch : {"again", "jump"}) {
    fs::remove(start / "count.txt");
    int out = -1;
    const pid_t pid = Start(batch, out);
    // Far past the depth at which a batch file that nested itself ran out of stack.
    constexpr std::uintmax_t kRounds = 30000;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto written = [&] {
      std::error_code ec;
      const std::uintmax_t size = fs::file_size(start / "count.txt", ec);
      return ec ? 0 : size;
    };
    while (written() < 3 * kRounds && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << batch << " ended by itself";
    ::kill(pid, SIGINT);
    ::waitpid(pid, &status, 0);
    ::close(out);
    EXPECT_GE(written(), 3 * kRounds) << batch;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << batch << " " << status;
  }
}

// A batch file that calls itself holds its text once however deep it goes: 8 MB called 256
// levels deep (the deepest CALL goes) stays far below even two copies per level.
TEST(Krcmd, ABatchFilesTextIsHeldOnceHoweverDeepItCalls) {
  StartDirectory start;
  std::string padding;
  const std::string remark = "rem " + std::string(1000, 'x') + "\n";
  while (padding.size() < 8 * 1024 * 1024) padding += remark;
  WriteBatch(start / "self.bat", "@echo off\necho level>>levels.txt\ncall self\n" + padding);
  const Outcome run = Krcmd("self");
  EXPECT_NE(run.output.find("Insufficient memory"), std::string::npos) << run.output;
  std::string want;
  for (int i = 0; i < 256; ++i) want += "level\r\n";
  EXPECT_EQ(ReadFile(start / "levels.txt"), want);
  EXPECT_LT(run.peak_kib, 128 * 1024);  // one copy per level would be 2 GiB
}

// Memory that runs out is DOS's message and a failed command, never an abort.
TEST(Krcmd, RunningOutOfMemoryIsAMessage) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit leaves";
#endif
  StartDirectory start;
  WriteBatch(start / "grow.bat", "@echo off\nset A=x\n:again\nset A=%A%%A%\ngoto again\n");
  const Outcome run = Krcmd("grow", [] {
    const rlimit limit{256 << 20, 256 << 20};
    ::setrlimit(RLIMIT_AS, &limit);
  });
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.output, "Insufficient memory\r\n");
}

// A batch file that changes itself while it runs goes on with the text it started with, even
// when it deletes itself; the next start reads the new text.
TEST(Krcmd, ABatchFileThatEditsItselfRunsTheTextItStartedWith) {
  StartDirectory start;
  WriteBatch(start / "grow.bat", "@echo off\necho first\necho echo added>>grow.bat\n");
  EXPECT_EQ(Krcmd("grow").output, "first\r\n");
  EXPECT_EQ(Krcmd("grow").output, "first\r\nadded\r\n");
  WriteBatch(start / "gone.bat", "@echo off\ndel gone.bat\necho still here\n");
  const Outcome gone = Krcmd("gone");
  EXPECT_EQ(gone.output, "still here\r\n");
  EXPECT_FALSE(fs::exists(start / "gone.bat"));
}

// A program krcmd started goes with it when krcmd is killed, as the emulator always did.
TEST(Krcmd, AProgramEndsWhenTheInterpreterIsKilled) {
  StartDirectory start;
  krtest::WriteScript(start / "linger.sh", "echo $$ > pid.txt; exec sleep 60\n");
  int out = -1;
  const pid_t pid = Start("linger", out);
  std::string child;
  for (int i = 0; i < 1000 && child.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (fs::exists(start / "pid.txt")) child = ReadFile(start / "pid.txt");
  }
  ASSERT_FALSE(child.empty());
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(out);
  const fs::path stat = "/proc/" + std::to_string(std::stoi(child)) + "/stat";
  auto running = [&] {
    const std::string s = ReadFile(stat);  // "pid (comm) state ..."
    const std::size_t paren = s.rfind(')');
    return paren != std::string::npos && paren + 2 < s.size() && s[paren + 2] != 'Z';
  };
  for (int i = 0; i < 500 && running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(running());
}

// Called in-process, each line starts afresh: an EXIT before does not decide the next one.
TEST(Krcmd, InProcessLinesStartAfresh) {
  StartDirectory start;
  EXPECT_EQ(krcmd::Execute("exit 3"), 3);
  EXPECT_EQ(krcmd::Execute("rem nothing"), 0);
}

TEST(Krcmd, ParsesQuotesAndRedirections) {
  std::string error;
  const auto cmd = krcmd::Parse("prog \"a b\">out.txt <in.txt c\"d e\"f", error);
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->words, (std::vector<std::string>{"prog", "a b", "cd ef"}));
  EXPECT_EQ(cmd->raw, (std::vector<std::string>{"\"a b\"", "c\"d e\"f"}));
  EXPECT_EQ(cmd->output, "out.txt");
  EXPECT_EQ(cmd->input, "in.txt");
  EXPECT_FALSE(cmd->append);
  EXPECT_FALSE(krcmd::Parse("a > > b", error));
}

// Names that look like syntax stay inside their quotes: a table of hostile arguments, each
// quoted the way the shell composes them, must come back as one argument with no redirection.
TEST(Krcmd, QuotedTextIsNeverSyntax) {
  struct Case {
    std::string line;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"p \"C:\\GAMES\\A>SHOW.SH\"", {"p", "C:\\GAMES\\A>SHOW.SH"}},
      {"p \"x^\" >VICTIM ^\"y\"", {"p", "x\" >VICTIM \"y"}},
      {"p \"a|b<c>>d\" 3", {"p", "a|b<c>>d", "3"}},
      {"p \"end^^\"", {"p", "end^"}},
      {"p \"^^^\"\"", {"p", "^\""}},
      {"p \"a^b\" c^d", {"p", "a^b", "c^d"}},
      {"p \"100% %1 %%\"", {"p", "100% %1 %%"}},
      {"p \"tab\there  and blanks\"", {"p", "tab\there  and blanks"}},
      {"p \"a;b=c,d\"", {"p", "a;b=c,d"}},
      {"p \"cut inside a quote >x", {"p", "cut inside a quote >x"}},
      {"\"echo.\" x", {"echo.", "x"}},
      {"\"my prog\" \"\"", {"my prog", ""}},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto cmd = krcmd::Parse(c.line, error);
    ASSERT_TRUE(cmd) << c.line << ": " << error;
    EXPECT_EQ(cmd->words, c.words) << c.line;
    EXPECT_TRUE(cmd->output.empty() && cmd->input.empty()) << c.line;
  }
}

TEST(Krcmd, ExpandsBatchParameters) {
  const std::vector<std::string> params = {"MAIN", "one", "\"two words\""};
  struct Case {
    std::string line, expanded;
  };
  const Case cases[] = {
      {"echo %0 %1 %2 %3.", "echo MAIN one \"two words\" ."},
      {"100%% %", "100% "},
      {"a%b", "ab"},
      {"%KRTEST_UNSET_VARIABLE%x", "x"},
      {"%%%1%%", "%one%"},
      {"%9%", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(krcmd::ExpandParameters(c.line, params), c.expanded);
}

}  // namespace
