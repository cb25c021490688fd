#include "services/warm_start.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <list>
#include <string>

#include "services/command.h"
#include "tests/support/script.h"
#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;

using krtest::ReadFile;
using krtest::ScopedEnv;
using krtest::StartDirectory;
using krtest::WriteScript;

// Runs the command line as the shell does, and the status.
std::uint16_t Command(const std::string& line) {
  krtest::InstallScript();
  std::uint16_t status = 0xFFFF;
  EXPECT_TRUE(RunCommandLine(line, status)) << line;
  return status;
}

// Runs commands until the kept interpreter, started at the first wait, has started one.
void UntilWarm(const krs::WarmStart& warm) {
  const int before = warm.copies();
  for (int i = 0; i < 500 && warm.copies() == before; ++i) Command("rem");
  ASSERT_GT(warm.copies(), before) << "no command ran in a copy";
}

// What krcmd and the program it hands over to get: its place among the processes, its terminal,
// its descriptors, signals, environment and directory, written by the program into a file.
// The directory and a variable change after the kept interpreter started, as the shell's do.
const char* const kProbe =
    "s=$(cat /proc/$$/stat); set -- ${s#*) }\n"
    "[ \"$2\" = \"$KRTEST_SHELL\" ] && echo 'child of the shell'\n"
    "[ $$ = $3 ] && [ $$ = $4 ] && echo 'leads its group and session'\n"
    "[ \"$5\" != 0 ] && [ \"$6\" = $$ ] && echo 'in the foreground of its terminal'\n"
    "[ \"$(readlink /proc/$$/fd/0)\" = \"$(tty)\" ] && echo 'reads its terminal'\n"
    "stty size\n"
    "ls /proc/$$/fd | awk '$1 < 10' | sort -n | tr '\\n' ' '; echo\n"
    "grep -E '^(SigBlk|SigIgn)' /proc/$$/status\n"
    "echo \"$KRTEST_LATE $TERM $KRSHELL_CURRENT $(pwd)\"\n"
    "umask\n";

TEST(WarmStart, ACopyIsWhatAFreshInterpreterWouldBe) {
  const krtest::Deadline deadline(60);
  StartDirectory start;
  WriteScript(start / "probe.sh", kProbe);
  fs::create_directory(start / "sub");
  const ScopedEnv shell("KRTEST_SHELL", std::to_string(::getpid()));
  const ScopedEnv late("KRTEST_LATE", "before");
  ASSERT_EQ(Command("probe.sh > fresh.txt"), 0);
  const std::string fresh = ReadFile(start / "fresh.txt");
  EXPECT_NE(fresh.find("child of the shell\nleads its group and session\n"
                       "in the foreground of its terminal\nreads its terminal\n25 80\n"),
            std::string::npos)
      << fresh;

  const krs::WarmStart warm;
  UntilWarm(warm);
  const ScopedEnv changed("KRTEST_LATE", "after");
  fs::current_path(start / "sub");
  ASSERT_EQ(Command("..\\probe.sh > ..\\warm.txt"), 0);
  fs::current_path(start.dir.path());
  std::string expected = fresh;
  expected.replace(expected.find("before"), 6, "after");
  expected.replace(expected.find(start.dir.path().string() + "\n"),
                   start.dir.path().string().size(), (start / "sub").string());
  EXPECT_EQ(ReadFile(start / "warm.txt"), expected);

  // What the process list shows of krcmd while it runs a batch file's program (as ps does,
  // without the NULs after it).
  WriteScript(start / "parent.sh", "tr '\\0' ' ' < /proc/$PPID/cmdline | sed 's/ *$//' > \"$1\"\n");
  krtest::WriteFile(start / "TITLE.BAT", "@parent.sh %1\r\n");
  const std::string other_path = (fs::path(KRCMD_PATH).parent_path() / "." / "krcmd").string();
  fs::current_path(start.dir.path());
  {
    // Another path to krcmd: not the kept one's program, so started afresh.
    const ScopedEnv cold("COMSPEC", other_path);
    ASSERT_EQ(Command("title fresh-title.txt"), 0);
  }
  ASSERT_EQ(Command("title warm-title.txt"), 0);
  EXPECT_EQ(ReadFile(start / "warm-title.txt"),
            std::string(KRCMD_PATH) + " /C title warm-title.txt");
  EXPECT_EQ(ReadFile(start / "fresh-title.txt"), other_path + " /C title fresh-title.txt");

  // How it ends is the shell's to see, as with any child.
  const int copies = warm.copies();
  EXPECT_EQ(Command("exit 7"), 7);
  WriteScript(start / "crash.sh", "kill -9 $$\n");
  EXPECT_EQ(Command("crash.sh"), 0x100 | 9);
  EXPECT_EQ(warm.copies(), copies + 2);
}

// Where a copy cannot serve, the command starts the usual way; a kept interpreter that has gone
// is replaced.
TEST(WarmStart, FallsBackAndRecovers) {
  const krtest::Deadline deadline(60);
  StartDirectory start;
  const krs::WarmStart warm;
  UntilWarm(warm);
  int copies = warm.copies();

  {
    // Another interpreter.
    WriteScript(start / "other", "exit 5\n");
    const ScopedEnv comspec("COMSPEC", (start / "other").string());
    EXPECT_EQ(Command("anything"), 5);
    EXPECT_EQ(warm.copies(), copies);
  }
  {
    // An environment larger than a request.
    std::list<ScopedEnv> big;
    for (int i = 0; i < 100; ++i)
      big.emplace_back("KRTEST_BIG" + std::to_string(i), std::string(2048, 'x'));
    EXPECT_EQ(Command("exit 4"), 4);
    EXPECT_EQ(warm.copies(), copies);
  }
  // Killed between commands: the next runs the usual way, a later one in a new copy.
  const pid_t first = warm.pid();
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  EXPECT_EQ(Command("exit 3"), 3);
  UntilWarm(warm);
  EXPECT_NE(warm.pid(), first);
  copies = warm.copies();
  EXPECT_EQ(Command("exit 2"), 2);
  EXPECT_EQ(warm.copies(), copies + 1);
}

}  // namespace
