/*
 * Plays scripted presses and keys against the real shell to check that programs started from a
 * game's program menu run on the text screen and give the menu back. RunSetup lays out files on
 * three drives; a test then queues its steps and checks, which take place only inside Shell::Run,
 * so files and environment must be ready before it. Logs written by the started scripts show their
 * arguments and working directories afterwards. Further tests cover presses that miss, a missing
 * program and a missing interpreter.
 */
#include <sys/stat.h>

#include "MOD/DataFile.h"
#include "services/drives.h"
#include "tests/screen/screen_support.h"

namespace {

using krtest::At;
using krtest::Cells;
using krtest::GameLine;
using krtest::ModuleLine;
using krtest::ReadFile;
using krtest::Screen;
using krtest::Shell;
using krtest::TextScreenShows;

constexpr std::string_view kPrompt = " Choose a Program to run.....                             ";

// A game on D:, a program on E: and one on F:, each recording how it was called.
struct RunSetup {
  // Members are built in this order: both temporary directories must exist before their paths go
  // into the environment, and InitDrives runs in the constructor body, after the variables are
  // set.
  Shell shell;
  krtest::TempDir e, f;
  krtest::ScopedEnv drive_e{"KRSHELL_DRIVE_E", e.path().string()};
  krtest::ScopedEnv drive_f{"KRSHELL_DRIVE_F", f.path().string()};

  RunSetup() {
    krs::InitDrives();
    std::filesystem::create_directories(shell.start / "Games" / "Sector9");
    std::filesystem::create_directories(e / "Tools");
    std::filesystem::create_directories(f / "Other");
    krtest::WriteScript(
        e / "Tools" / "report.sh",
        "echo \"report for $*\"; printf '%s|' \"$@\" > \"$HOME_LOG\"; pwd >> \"$HOME_LOG\"\n");
    krtest::WriteScript(f / "Other" / "roster.sh", "echo roster $1; pwd > \"$HOME_LOG.2\"\n");
    krtest::WriteFile(
        shell.start / "krgame.dat",
        GameLine("Sector 9", " 3", "\\GAMES\\SECTOR9", "7 ", '1') + krtest::EmptyGameLines(9));
    // Drive numbers count from A as 0, so 4 is E: and 5 is F:. Three entries and twelve empty ones
    // fill the fifteen slots.
    krtest::WriteFile(shell.start / "krprog.dat",
                      ModuleLine("Report", " 4", "\\TOOLS", "REPORT", "%D -p %P", '1') +
                          ModuleLine("Roster", " 5", "\\OTHER", "ROSTER", "%P", '1') +
                          ModuleLine("Idle", " 4", "\\TOOLS", "REPORT", "", '0') +
                          krtest::EmptyModuleLines(12));
  }
  std::string log() const { return (shell.start / "calls.log").string(); }
};

TEST(ProgramMenu, RunsProgramsInTextModeAndComesBack) {
  RunSetup setup;
  krtest::ScopedEnv log("HOME_LOG", setup.log());
  auto& script = setup.shell.script;
  script.Press(30, 100).Then([] {
    EXPECT_EQ(Screen(), "programs");
    EXPECT_EQ(Cells(12, 26, 58), kPrompt);
  });
  const std::string game_dir = (setup.shell.start / "Games" / "Sector9").string();
  script.Press(150, 70).WaitForText("Press any key to continue").During([&] {
    EXPECT_EQ(Screen(), "text");
    EXPECT_TRUE(TextScreenShows("report for " + game_dir + " -p 7"));
    EXPECT_FALSE(krs::PointerShown());
  });
  script.Key('x').Then([] {
    EXPECT_EQ(Screen(), "programs");
    EXPECT_EQ(Cells(12, 26, 58), kPrompt);
    EXPECT_TRUE(krs::PointerShown());
    EXPECT_EQ(CurrentDrive(), 4);  // a run leaves the program's drive current
  });
  script.Press(300, 70).WaitForText("Press any key").Key(' ').Then([] {
    EXPECT_EQ(Screen(), "programs");
  });
  // Leaving for the main screen must also undo the drive change of the runs: back to drive 3 and
  // its root.
  script.Press(480, 230).Then([&] {
    EXPECT_EQ(Screen(), "main");
    EXPECT_EQ(CurrentDrive(), 3);
    EXPECT_EQ(krs::DosDirectory(3), "\\");
    EXPECT_EQ(std::filesystem::current_path(), setup.shell.start.dir.path());
  });
  setup.shell.Run();
  // %D arrives as one argument, the game's real path, and %P as 7 without the blank that pads it
  // in the list; the script puts a bar after each. The last part is the program's own directory,
  // where it was started.
  EXPECT_EQ(ReadFile(setup.log()), (setup.shell.start / "Games" / "Sector9").string() + "|-p|7|" +
                                       (setup.e / "Tools").string() + "\n");
  EXPECT_EQ(ReadFile(setup.log() + ".2"), (setup.f / "Other").string() + "\n");
}

// The button of slot 0 spans x 104 to 184 and y 63 to 81, edges included, so 103, 185, 62 and 82
// miss it. A press that misses must change no pixel and leave the pointer level as it was.
TEST(ProgramMenu, PressesThatRunNothing) {
  struct Case {
    int x, y;
    bool runs;
  };
  const Case cases[] = {
      {104, 63, true},   {184, 81, true},   {103, 70, false},  {185, 70, false},
      {150, 62, false},  {150, 82, false},  {150, 90, false},  {620, 70, false},
      {150, 230, false}, {300, 230, false}, {440, 130, false},  // slot 8: not in use
      {300, 70, true},                                          // slot 1
  };
  for (const auto& c : cases) {
    RunSetup setup;
    krtest::ScopedEnv log("HOME_LOG", setup.log());
    auto& script = setup.shell.script;
    krs::Pixels before{};
    int level = 0;
    bool ran = false;
    script.Press(30, 100).Then([&] {
      before = krs::Framebuffer();
      level = krs::PointerLevel();
    });
    script.Press(c.x, c.y).During([&] {
      ran = Screen() == "text";
      if (!ran) {
        EXPECT_EQ(krs::Framebuffer(), before) << c.x << "," << c.y;
        EXPECT_EQ(krs::PointerLevel(), level);
      }
    });
    // Only a started program ends in a pause that needs a key.
    if (c.runs) script.WaitForText("Press any key").Key(krs::key::Enter);
    setup.shell.Run();
    EXPECT_EQ(ran, c.runs) << c.x << "," << c.y;
  }
}

TEST(ProgramMenu, AProgramTheInterpreterCannotFindShowsItsMessage) {
  RunSetup setup;
  std::filesystem::remove(setup.e / "Tools" / "report.sh");
  auto& script = setup.shell.script;
  script.Press(30, 100).Press(150, 70).WaitForText("Press any key").During([] {
    EXPECT_TRUE(TextScreenShows("Bad command or file name"));
  });
  script.Key(krs::key::Enter).Then([] { EXPECT_EQ(Screen(), "programs"); });
  setup.shell.Run();
}

TEST(ProgramMenu, AnInterpreterThatCannotStartBringsTheMenuBack) {
  RunSetup setup;
  // COMSPEC names a file that does not exist, so no pause comes and the script queues no key for
  // one.
  krtest::ScopedEnv comspec("COMSPEC", (setup.shell.start / "nothing").string());
  auto& script = setup.shell.script;
  script.Press(30, 100).Then([] { EXPECT_EQ(Screen(), "programs"); });
  script.Press(150, 70).Then([] {
    EXPECT_EQ(Screen(), "programs");
    // No directory was captured either: the prompt line says so, and stays so.
    EXPECT_EQ(Cells(12, 26, 58),
              " ERROR: Current directory could not be determined." + std::string(8, ' '));
  });
  script.Press(480, 230).Then([] { EXPECT_EQ(Screen(), "main"); });
  setup.shell.Run();
}

}  // namespace
