#include "services/command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <span>

#include "services/display.h"
#include "services/headless/null_backend.h"
#include "services/keys.h"
#include "services/textscreen.h"
#include "tests/support/script.h"
#include "tests/support/support.h"

namespace {

using krtest::ReadFile;
using krtest::ScopedEnv;
using krtest::StartDirectory;
using krtest::WriteFile;

bool ScreenShows(const std::string& text) {
  for (int row = 0; row < krs::kTextRows; ++row) {
    if (krs::TextRow(row).find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(RunCommandLine, GivesTheExitCodeAndShowsTheOutput) {
  StartDirectory start;
  krtest::InstallScript();
  krs::TextReset();
  std::uint16_t status = 0xFFFF;
  ASSERT_TRUE(RunCommandLine("echo hello from krcmd", status));
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(ScreenShows("hello from krcmd"));
  ASSERT_TRUE(RunCommandLine("exit 3", status));
  EXPECT_EQ(status, 3);
  ASSERT_TRUE(RunCommandLine("nosuch", status));
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(ScreenShows("Bad command or file name"));
}

TEST(RunCommandLine, TellsHowTheInterpreterEnded) {
  StartDirectory start;
  krtest::InstallScript();
  krtest::WriteScript(start / "crash", "kill -9 $$\n");
  {
    ScopedEnv comspec("COMSPEC", (start / "crash").string());
    std::uint16_t status = 0;
    ASSERT_TRUE(RunCommandLine("anything", status));
    EXPECT_EQ(status, 0x100 | 9);
  }
  std::uint16_t status = 0;
  ScopedEnv missing("COMSPEC", (start / "missing").string());
  EXPECT_FALSE(RunCommandLine("cd", status));
  EXPECT_EQ(status, ENOENT);
  WriteFile(start / "plain", "not a program");
  ScopedEnv plain("COMSPEC", (start / "plain").string());
  EXPECT_FALSE(RunCommandLine("cd", status));
  EXPECT_NE(status, 0);
}

// The interpreter leads a session of its own whose controlling terminal is its pty (so Ctrl+C
// and a hang-up reach its group), 25 by 80, with the variables the shell sets for it.
TEST(RunCommandLine, StartsTheInterpreterAsTheLeaderOfItsTerminal) {
  StartDirectory start;
  krtest::InstallScript();
  krtest::WriteScript(start / "probe",
                      "awk '{ print ($1 == $5 && $1 == $6) ? \"leader\" : \"member\", "
                      "($7 != 0 && $8 == $5) ? \"foreground\" : \"no terminal\" }' "
                      "/proc/$$/stat > probe.txt\n"
                      "stty size >> probe.txt\n"
                      "echo \"$TERM $KRSHELL_CURRENT\" >> probe.txt\n"
                      "[ \"$(readlink /proc/$$/fd/0)\" = \"$(tty)\" ] && echo tty >> probe.txt\n");
  ScopedEnv comspec("COMSPEC", (start / "probe").string());
  ScopedEnv term("TERM", "dumb");
  std::uint16_t status = 0xFFFF;
  ASSERT_TRUE(RunCommandLine("anything", status));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFile(start / "probe.txt"), "leader foreground\n25 80\nxterm D\ntty\n");
}

// A null backend that counts the waits the shell makes on it: all, and those with a time limit.
class Waits : public krs::NullBackend {
 public:
  krs::InputEvent NextEvent(int timeout_ms, std::span<const int> also) override {
    ++calls;
    if (timeout_ms > 0) ++timed;
    return NullBackend::NextEvent(timeout_ms, also);
  }
  int calls = 0, timed = 0;
};

// The headless backend waits on the program's pty and end as a window's does: a program that
// sleeps costs a few wake-ups, not one per turn of a spinning loop.
TEST(RunCommandLine, WaitsForTheProgramWithoutAWindow) {
  StartDirectory start;
  krtest::WriteScript(start / "nap", "echo resting; sleep 0.3\n");
  ScopedEnv comspec("COMSPEC", (start / "nap").string());
  auto backend = std::make_unique<Waits>();
  const Waits& waits = *backend;
  krs::UseBackend(std::move(backend));
  std::uint16_t status = 0xFFFF;
  ASSERT_TRUE(RunCommandLine("anything", status));
  EXPECT_EQ(status, 0);
  EXPECT_LT(waits.calls, 20);
}

// Output after a quiet spell is presented at once, not after a frame interval's wait: the
// program's first output comes within a frame interval of the run's start, and neither it nor
// the quiet after it makes the shell wait with a time limit.
TEST(RunCommandLine, PresentsTheFirstOutputAtOnce) {
  StartDirectory start;
  krtest::WriteScript(start / "prompt", "printf 'Press any key'; sleep 0.3\n");
  ScopedEnv comspec("COMSPEC", (start / "prompt").string());
  auto backend = std::make_unique<Waits>();
  const Waits& shown = *backend;
  krs::UseBackend(std::move(backend));
  krs::PresentIfChanged();
  const int frames_before = shown.frames();
  std::uint16_t status = 0xFFFF;
  ASSERT_TRUE(RunCommandLine("anything", status));
  EXPECT_EQ(shown.timed, 0);
  EXPECT_GT(shown.frames(), frames_before);
  EXPECT_TRUE(ScreenShows("Press any key"));
}

TEST(RunCommandLine, PassesAtMost125CharactersAndTheCurrentDirectory) {
  StartDirectory start;
  krtest::InstallScript();
  krtest::WriteScript(start / "args.sh", "printf '%s' \"$*\" > args.txt; pwd >> args.txt\n");
  const std::string command = "args " + std::string(200, 'x');
  std::uint16_t status = 0;
  ASSERT_TRUE(RunCommandLine(command, status));
  EXPECT_EQ(ReadFile(start / "args.txt"), std::string(120, 'x') + start.dir.path().string() + "\n");
}

TEST(RunCommandLine, KeepsUpWithAProgramPrintingMegabytes) {
  StartDirectory start;
  krtest::InstallScript();
  krtest::WriteScript(start / "flood.sh",
                      "head -c 4000000 /dev/zero | tr '\\0' 'y'; echo; echo done-flooding\n");
  std::uint16_t status = 0;
  ASSERT_TRUE(RunCommandLine("flood", status));
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(ScreenShows("done-flooding"));
}

TEST(RunCommandLine, ForwardsScriptedKeysToTheProgram) {
  StartDirectory start;
  auto& script = krtest::InstallScript();
  krtest::WriteScript(start / "ask.sh",
                      "echo 'name?'; read answer; echo \"got $answer\" > answer.txt\n");
  script.WaitForText("name?").Type("Zed").Key(krs::key::Enter);
  std::uint16_t status = 0;
  ASSERT_TRUE(RunCommandLine("ask", status));
  EXPECT_EQ(ReadFile(start / "answer.txt"), "got Zed\n");
}

// A terminal answers a program's queries on its input, as it types keys there.
TEST(RunCommandLine, AnswersTheProgramsQueriesOnItsInput) {
  struct Case {
    const char* query;  // as printf writes it
    std::string answer;
  };
  const Case cases[] = {
      {"\\033[c", "\x1b[?1;2c"},
      {"\\033[>c", "\x1b[>0;100;0c"},
      {"\\033[5;10H\\033[6n", "\x1b[5;10R"},
  };
  StartDirectory start;
  krtest::InstallScript();
  for (const auto& c : cases) {
    // Reads the answer as it comes, waiting at most 2 s for each byte.
    std::string body = "stty -icanon -echo min 0 time 20\n";
    body += "printf '" + std::string(c.query) + "'\n";
    body += "dd bs=1 count=" + std::to_string(c.answer.size()) + " 2>/dev/null > answer.txt\n";
    krtest::WriteScript(start / "ask.sh", body);
    std::uint16_t status = 0;
    ASSERT_TRUE(RunCommandLine("ask", status));
    EXPECT_EQ(ReadFile(start / "answer.txt"), c.answer) << c.query;
  }
}

// Whether the process still runs (a zombie has ended).
bool Runs(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t name_end = stat.rfind(')');
  return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] != 'Z';
}

// Waits a bounded time for the process to end; whether it did.
bool Ends(pid_t pid) {
  for (int i = 0; i < 500 && Runs(pid); ++i) ::usleep(10'000);
  return !Runs(pid);
}

pid_t PidIn(const std::filesystem::path& file) {
  return static_cast<pid_t>(std::stol(ReadFile(file)));
}

// A program whose children ignore SIGHUP: ending the run ends them all, whether the program
// returns and leaves them behind or the shell ends while it runs.
TEST(RunCommandLine, EndsTheProgramsWholeGroup) {
  StartDirectory start;
  const std::string starter =
      "trap '' HUP\nsleep 1000 &\necho $! > child.pid\necho $$ > program.pid\necho started\n";
  krtest::WriteScript(start / "leave.sh", starter);
  krtest::WriteScript(start / "stay.sh", starter + "sleep 1000\n");
  std::uint16_t status = 0;
  krtest::InstallScript();
  ASSERT_TRUE(RunCommandLine("leave", status));
  EXPECT_TRUE(Ends(PidIn(start / "child.pid")));

  auto& script = krtest::InstallScript();
  // The break request of a closed window, arriving while the program runs.
  script.WaitForText("started").During([] { throw BreakRequest{}; });
  EXPECT_THROW(RunCommandLine("stay", status), BreakRequest);
  EXPECT_TRUE(Ends(PidIn(start / "program.pid")));
  EXPECT_TRUE(Ends(PidIn(start / "child.pid")));
}

}  // namespace

namespace {

namespace key = krs::key;
namespace scan = krs::scan;

TEST(TextScreen, KeysReachTheProgramAsATerminalSendsThem) {
  struct Case {
    krs::KeyEvent key;
    std::string bytes;
  };
  const Case cases[] = {
      {{'a', 0}, "a"},
      {{key::Enter, 0}, "\r"},
      {{key::Escape, 0}, "\x1b"},
      {{key::Backspace, 0}, "\x7f"},
      {{key::Tab, 0}, "\t"},
      {{key::CtrlC, 0}, "\x03"},
      {{0, scan::Up}, "\x1b[A"},
      {{0, scan::Down}, "\x1b[B"},
      {{0, scan::F1}, "\x1bOP"},
      {{0, scan::F12}, "\x1b[24~"},
      {{130, 0}, "\xc3\xa9"},  // CP437 130 is é
  };
  for (const auto& c : cases) {
    EXPECT_EQ(krs::TextKeyBytes(c.key), c.bytes) << int(c.key.code) << "/" << int(c.key.scan);
  }
}

}  // namespace
