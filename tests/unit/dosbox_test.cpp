// DOS programs: which files are DOS executables, the marks the shell takes a guest window in
// by, and krcmd running the assembled fixtures in the real DOSBox (its dummy video driver).
#include "krcmd/dosbox.h"

#include <gtest/gtest.h>

#include "services/command.h"
#include "services/display.h"
#include "services/guest.h"
#include "services/textscreen.h"
#include "tests/support/script.h"
#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;
using krtest::ReadFile;
using krtest::ScopedEnv;
using krtest::StartDirectory;
using krtest::TempDir;
using krtest::WriteFile;

TEST(DosExecutable, RecognisedByNameAndHead) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string head;
    bool dos;
  };
  const Case cases[] = {
      {"REPORT.COM", "\xb4\x4c\xcd\x21", true},  // code from the first byte
      {"report.com", "\xe9\x10\x00", true},      // the extension without case
      {"TOOL.EXE", "MZ\x90\x00", true},
      {"tool", "MZ\x90\x00", true},     // the signature whatever the name
      {"OLD.EXE", "ZM\x90\x00", true},  // the early signature
      {"TOOL.EXE", "\177ELF", false},   // host executables stay host ones
      {"TOOL.COM", "\177ELF", false},
      {"RUN.COM", "#!/bin/sh", false},
      {"NOTES.EXE", "just text", false},  // neither: the host says it cannot run
      {"EMPTY.COM", "", false},
      {"M.EXE", "M", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(krcmd::IsDosExecutable(c.name, c.head), c.dos) << c.name << " " << c.head;
  }
}

TEST(GuestMarks, FoundWhateverPiecesTheOutputArrivesIn) {
  const std::string output =
      "before" + krs::GuestMark(4242) + "\x1b[2Jbetween\x1b]0;title\a" + krs::GuestMark(0);
  for (std::size_t piece = 1; piece <= output.size(); ++piece) {
    krs::GuestMarks marks;
    std::vector<int> pids;
    for (std::size_t at = 0; at < output.size(); at += piece) {
      for (int pid : marks.Scan(std::string_view(output).substr(at, piece))) pids.push_back(pid);
    }
    EXPECT_EQ(pids, (std::vector<int>{4242, 0})) << "pieces of " << piece;
  }
  krs::GuestMarks marks;
  EXPECT_TRUE(marks.Scan("\x1b]5150;guest=12x\a\x1b]5150;guest=\a").empty());
}

// A backend that records the guest it is asked to take in, and the frames meanwhile.
class GuestHost : public krtest::Script {
 public:
  krs::GuestSize GuestArea() override { return {800, 600}; }
  void BeginGuest(int pid) override {
    calls.push_back("begin " + std::to_string(pid));
    frames_at_begin = frames();
    showing_ = true;
  }
  void EndGuest() override {
    calls.push_back("end");
    frames_at_end = frames();
    showing_ = false;
  }
  // The guest's window is the backend's to watch: a time limit on the shell's wait while it
  // shows would be a timer waking the shell for nothing.
  krs::InputEvent NextEvent(int timeout_ms, std::span<const int> also) override {
    if (showing_ && timeout_ms > 0) ++timed_waits;
    return Script::NextEvent(timeout_ms, also);
  }
  std::vector<std::string> calls;
  int frames_at_begin = -1, frames_at_end = -1;
  int timed_waits = 0;

 private:
  bool showing_ = false;
};

TEST(GuestWindow, WhileItShowsTheShellNeitherPresentsNorTypes) {
  StartDirectory start;
  auto owned = std::make_unique<GuestHost>();
  GuestHost& host = *owned;
  krs::UseBackend(std::move(owned));
  // The mark in two pieces; keys typed while the guest shows are looked for, then one after.
  krtest::WriteScript(start / "guest",
                      "echo \"$KRSHELL_GUEST\" > size.txt\n"
                      "printf '\\033]5150;gu'; sleep 0.1; printf 'est=4242\\007'\n"
                      "echo guest-on; sleep 0.5\n"
                      "stty -icanon min 0 time 0; dd bs=16 count=1 > during.txt 2>/dev/null\n"
                      "printf '\\033]5150;guest=0\\007'; echo guest-off\n"
                      "stty -icanon min 1; dd bs=1 count=1 > after.txt 2>/dev/null\n");
  const ScopedEnv comspec("COMSPEC", (start / "guest").string());
  host.WaitForText("guest-on").Type("abc").WaitForText("guest-off").Type("z");
  std::uint16_t status = 0xFFFF;
  ASSERT_TRUE(RunCommandLine("anything", status));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(host.failure(), "");
  EXPECT_EQ(host.calls, (std::vector<std::string>{"begin 4242", "end"}));
  EXPECT_EQ(host.frames_at_end, host.frames_at_begin) << "presented while the guest showed";
  EXPECT_EQ(host.timed_waits, 0) << "waits with a time limit while the guest showed";
  EXPECT_EQ(ReadFile(start / "size.txt"), "800x600\n");
  EXPECT_EQ(ReadFile(start / "during.txt"), "") << "keys reached the terminal under the guest";
  EXPECT_EQ(ReadFile(start / "after.txt"), "z");
}

// A command run as the shell runs it: krcmd on the pty; what it said as the text screen's
// lines.
struct Outcome {
  int code;
  std::string output;
};

Outcome Krcmd(const std::string& command) {
  krs::TextReset();
  std::uint16_t status = 0xFFFF;
  EXPECT_TRUE(RunCommandLine(command, status)) << command;
  std::string screen;
  for (int row = 0; row < krs::kTextRows; ++row) {
    const std::string line = krs::TextRow(row);
    const std::size_t end = line.find_last_not_of(' ');
    if (end == std::string::npos) continue;
    // Up to the last column (a blank there included): the line wrapped.
    screen += end + 2 >= line.size() ? line : line.substr(0, end + 1) + "\r\n";
  }
  return {status & 0xFF, screen};
}

// A start directory as D: with the fixtures in D:\TOOLS, DOSBox headless, and a home and
// temporary directory of the test's own to see what the emulator leaves behind.
struct DosStart {
  StartDirectory start;
  TempDir home, tmp;
  ScopedEnv video{"SDL_VIDEODRIVER", "dummy"};
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv tmp_env{"TMPDIR", tmp.path().string()};
  ScopedEnv emulator{"KRSHELL_DOSBOX", std::nullopt};
  DosStart() {
    fs::create_directories(start / "tools");
    for (const char* program : {"WHERE.COM", "WAITKEY.COM"})
      fs::copy_file(fs::path(DOS_FIXTURES) / program, start / "tools" / program);
  }
};

TEST(DosProgram, SeesTheDrivesDirectoriesAndTailOfTheShell) {
  TempDir games;  // before TMPDIR moves
  DosStart dos;
  fs::create_directories(games / "NOVA");
  const ScopedEnv drive_e("KRSHELL_DRIVE_E", games.path().string());
  const ScopedEnv dir_e("KRSHELL_DIR_E", "\\NOVA");
  fs::current_path(dos.start / "tools");
  krs::InitDrives();
  const Outcome run = Krcmd("where E:\\NOVA -n 3 \"two words\"");
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_EQ(run.output, "");
  const std::string seen = ReadFile(dos.start / "tools" / "WHERE.TXT");
  EXPECT_EQ(seen.substr(0, seen.find("C:\\")), " E:\\NOVA -n 3 \"two words\"\r\nD:\\TOOLS\r\n");
  EXPECT_NE(seen.find("\r\nD:\\TOOLS\r\nE:\\NOVA\r\n"), std::string::npos) << seen;
  EXPECT_TRUE(fs::is_empty(dos.home.path())) << "the emulator wrote into HOME";
  EXPECT_TRUE(fs::is_empty(dos.tmp.path())) << "the run's directory is left behind";
}

TEST(DosProgram, RunsWithoutADriveDosBoxCannotMount) {
  TempDir other;
  DosStart dos;
  const fs::path odd = other / "say\"what";
  fs::create_directories(odd);
  const ScopedEnv drive_f("KRSHELL_DRIVE_F", odd.string());
  fs::current_path(dos.start / "tools");
  const Outcome run = Krcmd("where");
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.output, "Drive F: (" + odd.string() +
                            ") is not mounted in DOSBox: its name holds a character DOSBox "
                            "cannot take\r\n");
  const std::string seen = ReadFile(dos.start / "tools" / "WHERE.TXT");
  EXPECT_NE(seen.find("D:\\TOOLS\r\n"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("F:\\"), std::string::npos) << seen;
}

TEST(DosProgram, SaysWhatWentWrongInOneLine) {
  DosStart dos;
  fs::current_path(dos.start / "tools");
  WriteFile(dos.start / "tools" / "NOTES.EXE", "just text");
  fs::permissions(dos.start / "tools" / "NOTES.EXE", fs::perms::owner_all);
  krtest::WriteScript(dos.start / "crash", "kill -9 $$\n");
  krtest::WriteScript(dos.start / "broken", "echo 'cannot open the window' >&2; exit 1\n");
  struct Case {
    std::optional<std::string> emulator;
    std::string command;
    int code;
    std::string output;
  };
  const std::string crash = (dos.start / "crash").string();
  const std::string broken = (dos.start / "broken").string();
  const Case cases[] = {
      {"none", "where", 1, "WHERE.COM is a DOS program: install the dosbox package to run it\r\n"},
      {"/no/such/dosbox", "waitkey", 1,
       "WAITKEY.COM is a DOS program: install the dosbox package to run it\r\n"},
      {crash, "where", 137, "DOSBox ended by signal 9 (Killed)\r\n"},
      {broken, "where", 1, "DOSBox failed: cannot open the window\r\n"},
      {std::nullopt, "notes", 126, "Cannot run ./NOTES.EXE\r\n"},
  };
  for (const auto& c : cases) {
    const ScopedEnv emulator("KRSHELL_DOSBOX", c.emulator);
    const Outcome run = Krcmd(c.command);
    EXPECT_EQ(run.code, c.code) << c.command << " " << c.emulator.value_or("-");
    EXPECT_EQ(run.output, c.output) << c.command << " " << c.emulator.value_or("-");
  }
  EXPECT_TRUE(fs::is_empty(dos.tmp.path()));
}

}  // namespace
