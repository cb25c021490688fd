#include "services/command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "services/headless/headless_backend.h"
#include "services/textscreen.h"
#include "tests/support.h"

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
  krs::InstallHeadless();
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
  krs::InstallHeadless();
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

TEST(RunCommandLine, PassesAtMost125CharactersAndTheCurrentDirectory) {
  StartDirectory start;
  krs::InstallHeadless();
  krtest::WriteScript(start / "args.sh", "printf '%s' \"$*\" > args.txt; pwd >> args.txt\n");
  const std::string command = "args " + std::string(200, 'x');
  std::uint16_t status = 0;
  ASSERT_TRUE(RunCommandLine(command, status));
  EXPECT_EQ(ReadFile(start / "args.txt"), std::string(120, 'x') + start.dir.path().string() + "\n");
}

TEST(RunCommandLine, KeepsUpWithAProgramPrintingMegabytes) {
  StartDirectory start;
  krs::InstallHeadless();
  krtest::WriteScript(start / "flood.sh",
                      "head -c 4000000 /dev/zero | tr '\\0' 'y'; echo; echo done-flooding\n");
  std::uint16_t status = 0;
  ASSERT_TRUE(RunCommandLine("flood", status));
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(ScreenShows("done-flooding"));
}

TEST(RunCommandLine, ForwardsScriptedKeysToTheProgram) {
  StartDirectory start;
  auto& script = krs::InstallHeadless();
  krtest::WriteScript(start / "ask.sh",
                      "echo 'name?'; read answer; echo \"got $answer\" > answer.txt\n");
  script.WaitForText("name?").Type("Zed").Key(13);
  std::uint16_t status = 0;
  ASSERT_TRUE(RunCommandLine("ask", status));
  EXPECT_EQ(ReadFile(start / "answer.txt"), "got Zed\n");
}

}  // namespace

namespace {

TEST(TextScreen, KeysReachTheProgramAsATerminalSendsThem) {
  struct Case {
    krs::KeyEvent key;
    std::string bytes;
  };
  const Case cases[] = {
      {{'a', 0}, "a"},     {{13, 0}, "\r"},        {{27, 0}, "\x1b"},      {{8, 0}, "\x7f"},
      {{9, 0}, "\t"},      {{3, 0}, "\x03"},       {{0, 72}, "\x1b[A"},    {{0, 80}, "\x1b[B"},
      {{0, 59}, "\x1bOP"}, {{0, 134}, "\x1b[24~"}, {{130, 0}, "\xc3\xa9"},  // CP437 130 is é
  };
  for (const auto& c : cases) {
    EXPECT_EQ(krs::TextKeyBytes(c.key), c.bytes) << int(c.key.code) << "/" << int(c.key.scan);
  }
}

}  // namespace
