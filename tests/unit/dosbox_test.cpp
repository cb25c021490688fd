// DOS programs: which files are DOS executables, the marks the shell takes a guest window in
// by, and krcmd running the assembled fixtures in the real DOSBox (its dummy video driver).
#include "krcmd/dosbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <sstream>

#include "services/command.h"
#include "services/display.h"
#include "services/guest.h"
#include "services/keys.h"
#include "services/machine_keeper.h"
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

// The command tail goes to DOSRUN.COM in a file of its own, byte for byte: DOSBox's shell,
// which would expand % and respace it, never reads it. The rest of the file is laid out as
// DOSRUN reads it.
TEST(DosTail, WrittenForTheHelperAsItStands) {
  const std::string longest(126, 'x');
  struct Case {
    std::string tail;
    bool passed;
  };
  const Case cases[] = {
      {" 50% -x a%PATH%b", true},
      {" %1 %% %", true},
      {"   runs   of blanks  ", true},
      {" \"quoted  words\" \"open", true},
      {" tab\there \x01\x1b[2J", true},
      {"", true},
      {longest, true},
      {longest + "x", false},
      {" one\rtwo", false},
      {std::string(" nul\0", 5), false},
  };
  for (const auto& c : cases) {
    krcmd::RunRequest request;
    request.screen = krcmd::RunRequest::Screen::AsLeft;
    request.year = 2026;
    request.month = 12;
    request.day = 31;
    request.ticks = 0x00123456;
    request.drives = {"C:\\", "D:\\GAMES"};
    request.current = 'D';
    request.directory = "D:\\GAMES";
    request.program = "D:\\TOOLS\\WHERE.COM";
    request.tail = c.tail;
    request.environment = std::string("A=1\0B=2\0\0", 9);
    std::string why;
    const std::string params = krcmd::RunParameters(request, why);
    if (!c.passed) {
      EXPECT_EQ(params, "") << c.tail;
      EXPECT_NE(why, "") << c.tail;
      continue;
    }
    const std::string expected = std::string("\1\xEA\x07\x0C\x1F\x56\x34\x12\x00\2", 10) + "C:\\" +
                                 '\0' + "D:\\GAMES" + '\0' + "D" + "D:\\GAMES" + '\0' +
                                 "D:\\TOOLS\\WHERE.COM" + '\0' + static_cast<char>(c.tail.size()) +
                                 c.tail + '\r' + std::string("\x09\0A=1\0B=2\0\0", 11);
    EXPECT_EQ(params, expected) << c.tail;
  }
}

// A DOS program gets the variables of krcmd's environment that DOS can hold: PATH's DOS part,
// not the host's, and the machine's own COMSPEC.
TEST(DosEnvironment, HoldsWhatDosCanHold) {
  std::string entries[] = {"GAME=NOVA",          "PATH=D:\\TOOLS;/usr/bin;\\UTIL",
                           "COMSPEC=/bin/krcmd", "lower=case",
                           "KRSHELL_DRIVE_D=/x", "WIDE=\xC3\xA9",
                           "BLASTER=A220 I7",    "LS_COLORS=" + std::string(200, 'x')};
  std::vector<char*> env;
  for (auto& e : entries) env.push_back(e.data());
  env.push_back(nullptr);
  EXPECT_EQ(krcmd::DosEnvironment(env.data()),
            std::string("GAME=NOVA\0PATH=D:\\TOOLS;\\UTIL\0BLASTER=A220 I7\0\0", 47));
  char* none[] = {nullptr};
  EXPECT_EQ(krcmd::DosEnvironment(none), "");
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

// A start directory as D: with the fixtures in D:\TOOLS, DOSBox headless and silent (the
// user's settings turn its sound off), and a home and temporary directory of the test's own to
// see what the emulator leaves behind.
struct DosStart {
  StartDirectory start;
  TempDir home, tmp, config;
  ScopedEnv video{"SDL_VIDEODRIVER", "dummy"};
  ScopedEnv audio{"SDL_AUDIODRIVER", "dummy"};
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv tmp_env{"TMPDIR", tmp.path().string()};
  ScopedEnv config_env{"XDG_CONFIG_HOME", config.path().string()};
  ScopedEnv emulator{"KRSHELL_DOSBOX", std::nullopt};
  // Not the host's root: /tmp's names change under the test while other tests run.
  ScopedEnv drive_c{"KRSHELL_DRIVE_C", config.path().string()};
  DosStart() {
    krs::InitDrives();
    fs::create_directories(start / "tools");
    for (const char* program : {"WHERE.COM", "WAITKEY.COM", "HELLO.COM", "ERRLVL.COM", "ERRLVL.EXE",
                                "WORK.COM", "POLLKEY.COM", "MOUSE.COM", "LEAK.COM", "TSR.COM",
                                "TSRCHK.COM", "HANG.COM", "ENVDIR.COM", "MKDIRS.COM"})
      fs::copy_file(fs::path(DOS_FIXTURES) / program, start / "tools" / program);
    fs::create_directories(config / "krshell");
    WriteFile(config / "krshell" / "dosbox.conf", "[mixer]\nnosound=true\n");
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

// What WHERE.COM found at PSP 80h: the first line of WHERE.TXT.
std::string TailSeen(const fs::path& dir) {
  const std::string seen = ReadFile(dir / "WHERE.TXT");
  return seen.substr(0, seen.find("\r\n"));
}

TEST(DosProgram, GetsItsCommandTailByteForByte) {
  DosStart dos;
  fs::current_path(dos.start / "tools");
  const std::string tails[] = {
      " 50% -x a%PATH%b", "   runs   of blanks  ",    " \"quoted  words\" x",
      " %1 %% ^\" | ;,=", " control \x01\x7f\x1b[2J",
  };
  for (const auto& tail : tails) {
    fs::remove(dos.start / "tools" / "WHERE.TXT");
    const Outcome run = Krcmd("where" + tail);
    EXPECT_EQ(run.code, 0) << tail << run.output;
    EXPECT_EQ(TailSeen(dos.start / "tools"), tail);
  }
  // Longer than DOS can pass (a batch file's lines are longer than the shell's).
  WriteFile(dos.start / "tools" / "LONG.BAT", "@where " + std::string(130, 'x') + "\r\n");
  const Outcome refused = Krcmd("long");
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.output, "The command tail is longer than DOS's 126 characters\r\n");
}

TEST(DosProgram, ItsErrorLevelIsTheStatusAndBatchFilesSeeIt) {
  DosStart dos;
  fs::current_path(dos.start / "tools");
  struct Case {
    const char* command;
    int code;
  };
  for (const auto& c : {Case{"errlvl 7", 7}, Case{"errlvl.exe 255", 255}, Case{"ERRLVL", 0},
                        Case{"errlvl.exe 3", 3}}) {
    const Outcome run = Krcmd(c.command);
    EXPECT_EQ(run.code, c.code) << c.command << run.output;
  }
  WriteFile(dos.start / "tools" / "LEVELS.BAT",
            "@echo off\r\nerrlvl 3\r\nif errorlevel 4 goto high\r\nif errorlevel 3 goto three\r\n"
            "echo below three\r\ngoto end\r\n:high\r\necho four or more\r\ngoto end\r\n"
            ":three\r\nerrlvl.exe 0\r\nif errorlevel 1 echo still three\r\n"
            "if not errorlevel 1 echo three, then zero\r\n:end\r\n");
  const Outcome batch = Krcmd("levels");
  EXPECT_EQ(batch.output, "three, then zero\r\n");
  EXPECT_EQ(batch.code, 0);
}

// The colours of the cell at a text position, as the shell draws it.
std::set<int> CellColours(int column, int row) {
  krs::Pixels pixels{};
  krs::TextRender(pixels);
  constexpr int kTop = (krs::kHeight - krs::kTextRows * krs::kCellHeight) / 2;
  std::set<int> colours;
  for (int y = 0; y < krs::kCellHeight; ++y) {
    for (int x = 0; x < krs::kCellWidth; ++x) {
      colours.insert(pixels[static_cast<std::size_t>(
          (kTop + row * krs::kCellHeight + y) * krs::kWidth + column * krs::kCellWidth + x)]);
    }
  }
  return colours;
}

TEST(DosProgram, ItsLastScreenStaysOnTheTextScreen) {
  DosStart dos;
  fs::current_path(dos.start / "tools");
  krs::TextReset();
  std::uint16_t status = 0xFFFF;
  ASSERT_TRUE(RunCommandLine("hello", status));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(krs::TextRow(0).substr(0, 24), "HELLO: a line from DOS  ");
  EXPECT_EQ(krs::TextRow(1).substr(0, 5), "\xdb\x01\xc9  ");
  EXPECT_EQ(CellColours(0, 1), (std::set<int>{14}));  // a full block in yellow
  EXPECT_EQ(CellColours(1, 1), (std::set<int>{0, 12}));
  EXPECT_EQ(CellColours(2, 1), (std::set<int>{2, 15}));
  EXPECT_EQ(CellColours(3, 1), (std::set<int>{4}));
  // What comes next starts where DOS left the cursor.
  ASSERT_TRUE(RunCommandLine("echo after", status));
  EXPECT_EQ(krs::TextRow(3).substr(0, 26), std::string(20, ' ') + "after ");

  // Ended in a graphics mode: the text screen DOS comes back to, empty.
  krs::TextReset();
  krs::TextFeed("left over");
  ASSERT_TRUE(RunCommandLine("hello graphics", status));
  for (int row = 0; row < krs::kTextRows; ++row)
    EXPECT_EQ(krs::TextRow(row), std::string(krs::kTextColumns, ' ')) << row;
}

// The second DOS program of a batch file starts on the screen the first left, as long as
// nothing else has been shown since; otherwise on a cleared one, never over what was shown.
TEST(DosProgram, TheNextOneStartsOnTheScreenTheLastLeft) {
  DosStart dos;
  fs::current_path(dos.start / "tools");
  WriteFile(dos.start / "tools" / "TWICE.BAT", "@echo off\r\nhello\r\nhello\r\n");
  WriteFile(dos.start / "tools" / "BETWEEN.BAT", "@echo off\r\nhello\r\necho between\r\nhello\r\n");
  const std::string line = "HELLO: a line from DOS";
  std::uint16_t status = 0xFFFF;
  krs::TextReset();
  ASSERT_TRUE(RunCommandLine("twice", status));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(krs::TextRow(0).substr(0, line.size()), line);
  EXPECT_EQ(krs::TextRow(3).substr(20, line.size()), line);
  EXPECT_EQ(krs::TextRow(4).substr(0, 3), "\xdb\x01\xc9");

  krs::TextReset();
  ASSERT_TRUE(RunCommandLine("between", status));
  EXPECT_EQ(krs::TextRow(0).substr(0, line.size()), line);
  EXPECT_EQ(krs::TextRow(3), std::string(krs::kTextColumns, ' '));
}

// Keys typed before the emulator had started, on krcmd's terminal, reach the program first.
TEST(DosProgram, GetsTheKeysTypedBeforeItsStart) {
  DosStart dos;
  fs::current_path(dos.start / "tools");
  WriteFile(dos.start / "tools" / "AHEAD.BAT", "@echo off\r\necho ready\r\nsleep 1\r\nwaitkey\r\n");
  krtest::InstallScript().WaitForText("ready").Type("typed ahead").Key(krs::key::Enter);
  const Outcome run = Krcmd("ahead");
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_EQ(ReadFile(dos.start / "tools" / "KEY.TXT"), "typed ahead");
}

// The colour the shell last presented at a framebuffer pixel.
krs::Rgb Shown(const krtest::Script& script, int x, int y) {
  return script.last_palette()[script.last_frame()[static_cast<std::size_t>(y * krs::kWidth + x)]];
}
constexpr krs::Rgb kDosBlue{0, 0, 42};
constexpr krs::Rgb kDosWhite{63, 63, 63};

// While a DOS program runs, its screen is the shell's picture, stretched to 4:3 as a PC
// monitor shows it: WAITKEY's white title on its blue, keys typed during its start and after
// it reaching it in order, whether it waits through DOS or polls the BIOS.
TEST(DosScreen, ItsScreenIsTheShellsPictureAndItsKeysReachIt) {
  DosStart dos;
  fs::current_path(dos.start / "tools");
  for (const char* program : {"waitkey", "pollkey"}) {
    krtest::Script& script = krtest::InstallScript();
    const bool waitkey = std::string(program) == "waitkey";
    if (waitkey) {
      script.Type("ab").WaitUntil([&] { return Shown(script, 639, 479) == kDosBlue; },
                                  "WAITKEY's screen");
      script.During([&] {
        // The title's first letter, W, white: its cell spans framebuffer rows 0 to 18.
        int white = 0;
        for (int y = 0; y < 19; ++y)
          for (int x = 0; x < 8; ++x) white += Shown(script, x, y) == kDosWhite ? 1 : 0;
        EXPECT_GT(white, 10);
        EXPECT_EQ(Shown(script, 320, 240), kDosBlue);
      });
      // Ctrl+C is the program's once it runs: a program that takes it is not stuck.
      script.Type("cd").Key(3).Key(krs::key::Enter);
    } else {
      script.Type("z");
    }
    const Outcome run = Krcmd(program);
    EXPECT_EQ(run.code, 0) << program << ": " << run.output;
    EXPECT_EQ(script.failure(), "") << program;
    EXPECT_EQ(ReadFile(dos.start / "tools" / "KEY.TXT"), waitkey ? "abcd\x03" : "z") << program;
    // Back on the text screen once it has ended, its last screen there between the bars.
    EXPECT_EQ(Shown(script, 320, 10), krs::Rgb{}) << program;
  }
}

// The pointer reaches a program of the mouse driver (INT 33h) where it lies on its screen, in
// the driver's coordinates of the mode, 640 x 200 in text and in mode 13h, whose 256 colours
// show as the program set them.
TEST(DosScreen, ThePointerReachesTheMouseDriverInEveryMode) {
  DosStart dos;
  fs::current_path(dos.start / "tools");
  struct Case {
    const char* command;
    int x, y;
    const char* expected;
  };
  for (const Case c :
       {Case{"mouse", 320, 240, "320 100\r\n"}, Case{"mouse", 100, 400, "100 166\r\n"},
        Case{"mouse 13", 320, 240, "320 100\r\n"}, Case{"mouse 13", 100, 400, "100 166\r\n"}}) {
    krtest::Script& script = krtest::InstallScript();
    const bool graphics = std::string(c.command) != "mouse";
    script.WaitUntil(
        [&] {
          if (graphics) return script.last_frame()[0] == 40 && Shown(script, 0, 0) != krs::Rgb{};
          int white = 0;
          for (int x = 0; x < 8; ++x) white += Shown(script, x, 8) == krs::Rgb{42, 42, 42} ? 1 : 0;
          return white > 0;
        },
        std::string("the screen of ") + c.command);
    if (graphics) {
      script.During([&] {
        EXPECT_TRUE(std::all_of(script.last_frame().begin(), script.last_frame().end(),
                                [](std::uint8_t i) { return i == 40; }));
      });
    }
    script.PointerEvents(
        {krtest::MotionTo(c.x, c.y), krtest::PressAt(c.x, c.y), krtest::ReleaseAt(c.x, c.y)});
    fs::remove(dos.start / "tools" / "MOUSE.TXT");
    const Outcome run = Krcmd(c.command);
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_EQ(script.failure(), "") << c.command;
    EXPECT_EQ(ReadFile(dos.start / "tools" / "MOUSE.TXT"), c.expected)
        << c.command << " at " << c.x << "," << c.y;
  }
}

// A screen of 50 rows: the 25 down to the cursor show, the cursor where DOS had it, and
// attribute bit 7 a bright background only where the BIOS has blinking off.
TEST(DosScreen, TallScreensShowDownToTheCursorInTheirColours) {
  for (const bool blinking : {true, false}) {
    krcmd::DosOutcome screen;
    screen.rows = 50;
    screen.cursor_row = 40;
    screen.cursor_column = 5;
    screen.blinking = blinking;
    for (int cell = 0; cell < 80 * 50; ++cell) screen.cells += " \x07";
    auto put = [&](int row, int column, const std::string& text, char attribute) {
      for (std::size_t i = 0; i < text.size(); ++i) {
        const auto at = static_cast<std::size_t>(2 * (row * 80 + column) + 2 * static_cast<int>(i));
        screen.cells[at] = text[i];
        screen.cells[at + 1] = attribute;
      }
    };
    put(15, 0, "HIDDEN", 0x07);
    put(16, 0, "FIRST SHOWN", 0x07);
    put(40, 0, "LAST", '\xc1');
    krs::TextReset();
    krs::TextFeed("left over");
    krs::TextFeed(krcmd::ScreenOutput(screen));
    krs::TextFeed("X");
    EXPECT_EQ(krs::TextRow(0).substr(0, 12), "FIRST SHOWN ");
    EXPECT_EQ(krs::TextRow(24).substr(0, 7), "LAST X ");
    EXPECT_EQ(CellColours(0, 24), (std::set<int>{1, blinking ? 4 : 12})) << blinking;
  }
}

// An EXE that asks for more memory than there is: DOS refuses to start it.
void WriteTooBigExe(const fs::path& path) {
  std::string exe(32, '\0');
  exe[0] = 'M';
  exe[1] = 'Z';
  exe[2] = 36;                                     // bytes in the last page
  exe[4] = 1;                                      // pages
  exe[8] = 2;                                      // header paragraphs
  exe[10] = exe[11] = exe[12] = exe[13] = '\xff';  // extra paragraphs, least and most
  exe += "\xb8\x00\x4c\xcd";                       // mov ax, 4C00h; int 21h
  exe += "\x21";
  WriteFile(path, exe);
}

// The processes of the run's emulator: those whose arguments name a file of a run directory
// under `tmp`.
std::vector<pid_t> EmulatorsUnder(const fs::path& tmp) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string arguments = ReadFile(entry.path() / "cmdline");
    std::replace(arguments.begin(), arguments.end(), '\0', ' ');
    if (arguments.find((tmp / "krdos-").string()) != std::string::npos &&
        arguments.find("dosbox.conf") != std::string::npos)
      found.push_back(std::stoi(name));
  }
  return found;
}

// However a DOS run ends, it ends at once and its directory goes: a start stuck in the
// emulator's settings broken off with Ctrl+C, the window closed, the emulator killed; one that
// a krcmd killed outright left behind goes with the next run.
TEST(DosProgram, EndsAndLeavesNothingHoweverItEnds) {
  DosStart dos;
  fs::current_path(dos.start / "tools");
  auto runs = [&] {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(dos.tmp.path()))
      n += entry.path().filename().string().starts_with("krdos-") ? 1 : 0;
    return n;
  };
  auto emulator_runs = [&] { return !EmulatorsUnder(dos.tmp.path()).empty(); };
  std::uint16_t status = 0xFFFF;

  // DOSBox reads its messages from a FIFO no one writes: it never gets to the program.
  const fs::path fifo = dos.config / "messages";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  WriteFile(dos.start / "tools" / "DOSBOX.CONF", "[dosbox]\nlanguage=" + fifo.string() + "\n");
  krtest::InstallScript().WaitUntil(emulator_runs, "the emulator").Key(3);
  ASSERT_TRUE(RunCommandLine("waitkey", status));
  EXPECT_EQ(runs(), 0);
  EXPECT_FALSE(emulator_runs());
  fs::remove(dos.start / "tools" / "DOSBOX.CONF");

  auto blue = [](krtest::Script& script) {
    return [&script] { return Shown(script, 639, 479) == kDosBlue; };
  };
  {
    krtest::Script& script = krtest::InstallScript();
    script.WaitUntil(blue(script), "WAITKEY's screen").Break();
    EXPECT_THROW(RunCommandLine("waitkey", status), BreakRequest);
    EXPECT_EQ(script.failure(), "") << "the window closed on WAITKEY's screen";
    EXPECT_EQ(runs(), 0) << "the window closed";
  }
  {
    krtest::Script& script = krtest::InstallScript();
    script.WaitUntil(blue(script), "WAITKEY's screen").During([&] {
      for (const pid_t pid : EmulatorsUnder(dos.tmp.path())) ::kill(pid, SIGKILL);
    });
    const Outcome killed = Krcmd("waitkey");
    EXPECT_EQ(killed.output, "DOSBox ended by signal 9 (Killed)\r\n");
    EXPECT_EQ(runs(), 0) << "the emulator killed";
  }
  {
    krtest::Script& script = krtest::InstallScript();
    script.WaitUntil(blue(script), "WAITKEY's screen").During([&] {
      for (const pid_t pid : EmulatorsUnder(dos.tmp.path())) {
        const std::string status_text = ReadFile("/proc/" + std::to_string(pid) + "/status");
        const std::size_t at = status_text.find("PPid:");
        ::kill(std::stoi(status_text.substr(at + 5)), SIGKILL);
      }
    });
    (void)Krcmd("waitkey");
    EXPECT_EQ(runs(), 1) << "krcmd killed";
    krtest::InstallScript();
    EXPECT_EQ(Krcmd("errlvl 2").code, 2);
    EXPECT_EQ(runs(), 0) << "the next run after krcmd killed";
  }
}

// A drive that is not mapped does not exist, even for a DOS program that runs the emulator's
// own MOUNT: the emulator reaches only the mapped drives and its run's files.
TEST(DosProgram, ReachesNoHostFileOutsideTheMappedDrives) {
  TempDir outside;  // before TMPDIR moves
  WriteFile(outside / "SECRET.TXT", "not for DOS");
  DosStart dos;
  fs::current_path(dos.start / "tools");
  const Outcome run = Krcmd("leak q " + outside.path().string());
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_FALSE(fs::exists(dos.start / "tools" / "LEAK.TXT"))
      << "read through the emulator's MOUNT: " << ReadFile(dos.start / "tools" / "LEAK.TXT");
  // A directory that is mapped is reached, through MOUNT too.
  const ScopedEnv drive_e("KRSHELL_DRIVE_E", outside.path().string());
  krs::InitDrives();
  const Outcome mapped = Krcmd("leak q " + outside.path().string());
  EXPECT_EQ(ReadFile(dos.start / "tools" / "LEAK.TXT"), "not for DOS") << mapped.output;
}

TEST(DosProgram, ARunThatCannotStartSaysWhyAndFails) {
  DosStart dos;
  fs::current_path(dos.start / "tools");
  WriteTooBigExe(dos.start / "tools" / "BIG.EXE");
  const Outcome big = Krcmd("big");
  EXPECT_EQ(big.code, 1);
  EXPECT_EQ(big.output, "DOSBox cannot start BIG.EXE: Insufficient memory\r\n");

  // An emulator that ends without the helper's report.
  const fs::path quits = dos.config / "dosbox";
  krtest::WriteScript(quits, "exit 0\n");
  {
    const ScopedEnv emulator("KRSHELL_DOSBOX", quits.string());
    const Outcome ended = Krcmd("errlvl 5");
    EXPECT_EQ(ended.code, 1);
    EXPECT_EQ(ended.output, "DOSBox ended before ERRLVL.COM did\r\n");
  }

  // A setting DOSBox finds fault with: its own words, the file named, and a failed run.
  WriteFile(dos.start / "tools" / "dosbox.Conf", "[cpu]\ncycles=banana\n");
  const Outcome bad = Krcmd("errlvl");
  EXPECT_EQ(bad.code, 1);
  const std::string file = (dos.start / "tools" / "dosbox.Conf").string();
  EXPECT_EQ(bad.output.substr(0, bad.output.find("\r\n")),
            file + ": \"banana\" is not a valid value for variable: type.")
      << bad.output;
}

// The user's settings, then those beside the program; neither's [autoexec] runs, so that no
// drive but the shell's is mounted, and each file whose [autoexec] held a command is named.
TEST(DosProgram, ReadsTheUsersSettingsInTheirOrderButNotTheirAutoexec) {
  TempDir elsewhere;  // before TMPDIR moves
  DosStart dos;
  fs::current_path(dos.start / "tools");
  const std::string mount = "mount t \"" + elsewhere.path().string() + "\" > nul\n";
  const fs::path user = dos.config / "krshell" / "dosbox.conf";
  WriteFile(user, "[mixer]\nnosound=true\n[cpu]\ncycles=apple\n[autoexec]\n" + mount +
                      "echo leaked> t:\\leak.txt\n");
  WriteFile(dos.start / "tools" / "DOSBOX.CONF", "[cpu]\ncycles=pear\n[autoexec]\n# nothing\n");
  const Outcome run = Krcmd("errlvl 4");
  EXPECT_EQ(run.code, 4) << run.output;
  EXPECT_FALSE(fs::exists(elsewhere / "LEAK.TXT"));
  const std::string beside = (dos.start / "tools" / "DOSBOX.CONF").string();
  const std::string reset = ": It might now be reset it to default value: auto\r\n";
  EXPECT_EQ(run.output,
            user.string() + ": its [autoexec] is not run: the drives are the shell's\r\n" +
                user.string() + ": \"apple\" is not a valid value for variable: type.\r\n" +
                user.string() + reset + beside +
                ": \"pear\" is not a valid value for variable: type.\r\n" + beside + reset);
}

// Host names that are no DOS names: DOSBox's own short names reach them.
TEST(DosProgram, RunsInDirectoriesWithLongNames) {
  TempDir games;  // before TMPDIR moves
  DosStart dos;
  const fs::path first = dos.start / "Utilities" / "first";
  fs::create_directories(first);
  fs::create_directories(dos.start / "Utility Box");
  fs::create_directories(games / "korundelith" / "nova");
  // A name DOS cannot take at all: the directory gets a drive of its own.
  const fs::path odd = dos.start / "caf\xc3\xa9";
  fs::create_directories(odd);
  fs::copy_file(fs::path(DOS_FIXTURES) / "WHERE.COM", first / "WHERE.COM");
  fs::copy_file(fs::path(DOS_FIXTURES) / "WHERE.COM", odd / "where.com");
  const ScopedEnv drive_e("KRSHELL_DRIVE_E", games.path().string());
  krs::InitDrives();
  fs::current_path(first);
  krs::InitDrives();
  const Outcome run = Krcmd(
      "where E:\\KORUNDELITH\\nova\\SAVE.DAT \"E:\\korundelith\" E:\\NOVA \"D:\\Utility Box\"");
  EXPECT_EQ(run.code, 0) << run.output;
  krcmd::EmulatorNames names;
  const std::string utilities = names.Of(dos.start.dir.path().string(), "Utilities").value();
  const std::string korundelith = names.Of(games.path().string(), "korundelith").value();
  const std::string box = names.Of(dos.start.dir.path().string(), "Utility Box").value();
  EXPECT_EQ(utilities.substr(0, 7), "UTILIT~");
  EXPECT_EQ(korundelith, "KORUND~1");
  const std::string seen = ReadFile(first / "WHERE.TXT");
  EXPECT_EQ(seen.substr(0, seen.find("C:\\")),
            " E:\\KORUND~1\\NOVA\\SAVE.DAT \"E:\\KORUND~1\" E:\\NOVA D:\\" + box + "\r\nD:\\" +
                utilities + "\\FIRST\r\n")
      << seen;

  fs::current_path(odd);
  krs::InitDrives();
  const Outcome other = Krcmd("where");
  EXPECT_EQ(other.code, 0) << other.output;
  // The current directory is the root of a drive of its own.
  const std::string there = ReadFile(odd / "WHERE.TXT");
  const std::string current = there.substr(2, there.find("\r\n", 2) - 2);
  EXPECT_EQ(current.substr(1), ":\\") << there;
  EXPECT_NE(current[0], 'D') << there;
}

// The names DOSBox itself shows for a directory of awkward names, listed by DIR inside it.
TEST(EmulatorNames, AreTheOnesDosBoxShows) {
  TempDir dir, home;
  const std::string names[] = {
      "utilities", "UTILITIES3", "Utility Box", "utilities2",    "My Games", "toolong.extension",
      ".hidden",   "ab cd",      "lower",       "abcdefgh.ijkl", "SECTOR9",  "sector9",
      "x+y",       "A.B",        "longname.",   "ok.txt"};
  for (const auto& name : names) WriteFile(dir / name, "");
  WriteFile(home / "dir.conf", "[mixer]\nnosound=true\n[autoexec]\nmount c \"" +
                                   dir.path().string() +
                                   "\" > nul\ndir c:\\ /b > c:\\DIR.LST\nexit\n");
  const ScopedEnv video("SDL_VIDEODRIVER", "dummy");
  const ScopedEnv audio("SDL_AUDIODRIVER", "dummy");
  const std::string command = "HOME=" + home.path().string() + " LD_PRELOAD=" +
                              (fs::path(KRCMD_PATH).parent_path() / "krdosbox_start.so").string() +
                              " dosbox -conf " + (home / "dir.conf").string() + " > /dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::vector<std::string> shown;
  std::istringstream listing(ReadFile(dir / "DIR.LST"));
  for (std::string line; std::getline(listing, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line != "DIR.LST") shown.push_back(line);
  }
  krcmd::EmulatorNames emulator;
  std::vector<std::string> ours;
  for (const auto& name : names) ours.push_back(emulator.Of(dir.path().string(), name).value());
  std::sort(shown.begin(), shown.end());
  std::sort(ours.begin(), ours.end());
  EXPECT_EQ(ours, shown);
  EXPECT_EQ(emulator.Of(dir.path().string(), "none such"), std::nullopt);
}

}  // namespace

// The emulators a keeper runs: its children.
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string status = ReadFile(entry.path() / "status");
    const std::size_t at = status.find("PPid:");
    if (at != std::string::npos && std::stoi(status.substr(at + 5)) == parent)
      found.push_back(std::stoi(name));
  }
  return found;
}

// One machine runs a krcmd's DOS programs, and under the shell every command's: what a
// program leaves resident is there for the next, as on a PC; nothing is left once it ends.
TEST(DosMachine, KeepsWhatAProgramLeavesResident) {
  DosStart dos;
  fs::current_path(dos.start / "tools");
  WriteFile(dos.start / "tools" / "LOADS.BAT", "@echo off\r\ntsrchk\r\ntsr\r\ntsrchk\r\n");
  const Outcome alone = Krcmd("loads");
  EXPECT_EQ(alone.code, 0) << alone.output;
  EXPECT_NE(alone.output.find("helper missing\r\nhelper loaded\r\nhelper present"),
            std::string::npos)
      << alone.output;
  // krcmd's own machine ends with it, its directory too, even with directories in it (the
  // sound library makes ~/.config/pulse in the emulator's home).
  EXPECT_EQ(Krcmd("tsrchk").code, 1);
  EXPECT_TRUE(fs::is_empty(dos.tmp.path()));
  EXPECT_EQ(Krcmd("mkdirs Y").code, 0);
  EXPECT_TRUE(fs::is_empty(dos.tmp.path()));
  {
    const krs::MachineKeeper keeper;
    const Outcome loaded = Krcmd("tsr");
    EXPECT_EQ(loaded.code, 0) << loaded.output;
    const Outcome next = Krcmd("tsrchk");
    EXPECT_EQ(next.code, 0) << next.output;
    EXPECT_NE(next.output.find("helper present"), std::string::npos) << next.output;
  }
  EXPECT_TRUE(fs::is_empty(dos.tmp.path())) << "the machine's directory is left behind";
  EXPECT_TRUE(EmulatorsUnder(dos.tmp.path()).empty());
}

// Each run gets krcmd's environment and current directories, whatever the last program in the
// machine changed.
TEST(DosMachine, EachRunGetsItsOwnEnvironmentAndDirectories) {
  DosStart dos;
  fs::create_directories(dos.start / "tools" / "SUB");
  fs::current_path(dos.start / "tools");
  const krs::MachineKeeper keeper;
  WriteFile(dos.start / "tools" / "FIRST.BAT", "@set KRTEST=one\r\n@envdir\r\n");
  ASSERT_EQ(Krcmd("first").code, 0);
  EXPECT_EQ(ReadFile(dos.start / "tools" / "ENVDIR.TXT"),
            "one\r\nD:\\TOOLS\r\nD:\\TOOLS\\ENVDIR.COM\r\n");
  fs::current_path(dos.start / "tools" / "SUB");
  krs::InitDrives();
  ASSERT_EQ(Krcmd("..\\envdir").code, 0);
  EXPECT_EQ(ReadFile(dos.start / "tools" / "SUB" / "ENVDIR.TXT"),
            "unset\r\nD:\\TOOLS\\SUB\r\nD:\\TOOLS\\ENVDIR.COM\r\n");
  // The machine's own variables where krcmd's name none: its COMSPEC.
  ASSERT_EQ(Krcmd("..\\envdir COMSPEC").code, 0);
  EXPECT_EQ(ReadFile(dos.start / "tools" / "SUB" / "ENVDIR.TXT"),
            "Z:\\COMMAND.COM\r\nD:\\TOOLS\\SUB\r\nD:\\TOOLS\\ENVDIR.COM\r\n");
  // A file made on the host between runs is there for the next.
  WriteFile(dos.start / "tools" / "SUB" / "WAITKEY.BAT", "@echo off\r\n");
  fs::copy_file(dos.start / "tools" / "WHERE.COM", dos.start / "tools" / "SUB" / "NEW.COM");
  const Outcome fresh = Krcmd("new");
  EXPECT_EQ(fresh.code, 0) << fresh.output;
  EXPECT_TRUE(fs::exists(dos.start / "tools" / "SUB" / "WHERE.TXT"));
}

// A broken machine is replaced and the next run says nothing unusual: one a program hangs,
// ended by Ctrl+C, and one killed from outside between runs.
TEST(DosMachine, ReplacesAMachineThatHangsOrEnded) {
  DosStart dos;
  fs::current_path(dos.start / "tools");
  const krs::MachineKeeper keeper;
  ASSERT_EQ(Krcmd("errlvl 4").code, 4);
  {
    // Its "hanging" on the DOS screen's first row: the program runs, and hangs.
    krtest::Script& script = krtest::InstallScript();
    auto printed = [&script] {
      for (int y = 0; y < 19; ++y) {
        for (int x = 0; x < 64; ++x) {
          if (Shown(script, x, y) != krs::Rgb{0, 0, 0}) return true;
        }
      }
      return false;
    };
    script.WaitUntil(printed, "HANG.COM's line").Key(3);
    std::uint16_t status = 0;
    ASSERT_TRUE(RunCommandLine("hang", status));
    EXPECT_NE(status, 0);
  }
  krtest::InstallScript();
  const Outcome after_hang = Krcmd("errlvl 5");
  EXPECT_EQ(after_hang.code, 5) << after_hang.output;
  EXPECT_EQ(after_hang.output, "");
  for (const pid_t emulator : ChildrenOf(keeper.pid())) ::kill(emulator, SIGKILL);
  const Outcome after_kill = Krcmd("errlvl 6");
  EXPECT_EQ(after_kill.code, 6) << after_kill.output;
  EXPECT_EQ(after_kill.output, "");
}

// A key down when the last program ended (its Enter ended it) is let go before the next one
// starts: DOSBox would repeat it into the next program of the machine.
TEST(DosMachine, TheNextProgramGetsOnlyItsOwnKeys) {
  DosStart dos;
  fs::current_path(dos.start / "tools");
  const krs::MachineKeeper keeper;
  krs::InputEvent enter;
  enter.kind = krs::InputEvent::Kind::PcKey;
  enter.pc = krs::PcKey{0x1C, 0, true};
  {
    krtest::Script& script = krtest::InstallScript();
    script.WaitUntil([&] { return Shown(script, 639, 479) == kDosBlue; }, "WAITKEY's screen")
        .PointerEvents({enter});
    EXPECT_EQ(Krcmd("waitkey").code, 0);
    EXPECT_EQ(ReadFile(dos.start / "tools" / "KEY.TXT"), "");
  }
  // Longer than the keyboard's repeat delay before the program gets its keys.
  krtest::Script& script = krtest::InstallScript();
  std::optional<std::chrono::steady_clock::time_point> shown;
  script
      .WaitUntil(
          [&] {
            if (!shown && Shown(script, 639, 479) == kDosBlue)
              shown = std::chrono::steady_clock::now();
            return shown && std::chrono::steady_clock::now() - *shown > std::chrono::seconds(1);
          },
          "a second of WAITKEY's screen")
      .Type("x")
      .Key(krs::key::Enter);
  EXPECT_EQ(Krcmd("waitkey").code, 0);
  EXPECT_EQ(ReadFile(dos.start / "tools" / "KEY.TXT"), "x");
}

std::size_t OpenDescriptors() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
}

long ResidentKib(pid_t pid) {
  const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  const std::size_t at = status.find("VmRSS:");
  return at == std::string::npos ? -1 : std::stol(status.substr(at + 6));
}

// A soak: a thousand DOS runs in a row, a hundred to each of ten commands, in one machine that
// neither grows nor leaves anything behind.
TEST(DosMachine, AThousandRunsLeaveNothing) {
  DosStart dos;
  fs::current_path(dos.start / "tools");
  WriteFile(dos.start / "tools" / "TENS.BAT",
            "@echo off\r\nfor %%t in (0 1 2 3 4 5 6 7 8 9) do call ones.bat\r\n");
  WriteFile(dos.start / "tools" / "ONES.BAT",
            "@echo off\r\nfor %%o in (0 1 2 3 4 5 6 7 8 9) do errlvl %%o\r\n");
  std::size_t descriptors = 0;
  long first_kib = 0;
  pid_t machine = 0;
  {
    const krs::MachineKeeper keeper;
    for (int command = 0; command < 10; ++command) {
      const Outcome run = Krcmd("tens");
      ASSERT_EQ(run.code, 9) << run.output;
      const std::vector<pid_t> emulators = ChildrenOf(keeper.pid());
      ASSERT_EQ(emulators.size(), 1U);
      if (command == 0) {
        machine = emulators[0];
        descriptors = OpenDescriptors();
        first_kib = ResidentKib(machine);
      }
      EXPECT_EQ(emulators[0], machine) << "the machine was replaced after " << command + 1;
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_LT(ResidentKib(machine) - first_kib, 2048) << "from " << first_kib << " KiB";
  }
  EXPECT_TRUE(fs::is_empty(dos.tmp.path()));
  EXPECT_TRUE(EmulatorsUnder(dos.tmp.path()).empty());
}

// With its sound on and no session runtime directory to find a sound server in, the
// emulator's sound library makes a directory in the temporary directory (here one the emulator
// may write to) and links it from the home it is given: it goes with the machine.
TEST(DosMachine, ItsSoundLeavesNothingInTheTemporaryDirectory) {
  DosStart dos;
  const ScopedEnv audio{"SDL_AUDIODRIVER", std::nullopt};
  const ScopedEnv runtime{"XDG_RUNTIME_DIR", std::nullopt};
  const ScopedEnv config{"XDG_CONFIG_HOME", std::nullopt};  // the user's settings: none
  const ScopedEnv drive_c{"KRSHELL_DRIVE_C", dos.tmp.path().string()};
  fs::current_path(dos.start / "tools");
  EXPECT_EQ(Krcmd("errlvl 4").code, 4);
  std::string left;
  for (const auto& entry : fs::directory_iterator(dos.tmp.path()))
    left += entry.path().filename().string() + " ";
  EXPECT_EQ(left, "");
}
