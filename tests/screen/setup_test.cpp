/*
 * Plays scripted keys and pointer presses into the game and program setup code, then checks the
 * edited records, the text cells and pixels on screen, the saved list files and the current
 * directory. The editor tests call GameInfo or ModuleInfo on a single record, while the list tests
 * mainly go through a whole Shell, from the main screen by way of the Setup menu. A script is
 * filled before the code under test runs, and a check added with Then runs at its place between
 * the inputs. The current directory and the drive map belong to the process, and the editors
 * change the directory, so tests put both into a known state before their keys are played.
 */
#include "MOD/Setup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "MOD/DataFile.h"
#include "MOD/Menu.h"
#include "services/drives.h"
#include "tests/screen/screen_support.h"

namespace {

using krtest::At;
using krtest::Cells;
using krtest::GameLine;
using krtest::ModuleLine;
using krtest::Pad;
using krtest::ReadFile;
using krtest::S;
using krtest::Screen;
using krtest::Shell;
using krtest::StartDirectory;

using krs::key::Backspace;
using krs::key::Enter;
using krs::key::Escape;

// A directory field ends in a NUL and is then filled with blanks to 40 characters, so the root is
// a backslash, a NUL and 38 blanks.
std::string DirField(const std::string& path) {
  return Pad(path + std::string(1, '\0'), 40);
}

// Runs the game editor on row 0 with the keys; checks may be put between them.
GameType EditGame(krtest::Script& script, GameType game = BlankGame()) {
  ScrInit(8);
  try {
    GameInfo(game, 0, 8);
  } catch (const BreakRequest&) {
    // Running out of keys ends in BreakRequest, and keys left over make Finished false below.
    // Together they mean that each key string must be exactly as long as the editor needs.
    ADD_FAILURE() << "the editor wanted more keys";
  }
  EXPECT_TRUE(script.Finished());
  return game;
}

TEST(GameEditor, FieldsFromKeySequences) {
  struct Case {
    std::string keys;
    std::string name, dir, num;
    std::uint16_t drive;
  };
  const std::string twenty = "ABCDEFGHIJKLMNOPQRST";
  // The number field takes two characters and closes itself on the second, which is why "11" has
  // no ENTER but "5" does. The last row therefore splits into 0, 12, -1, an empty entry, a, an
  // empty entry, " 5" and "+x", all refused, before 3 is taken.
  const Case cases[] = {
      {"Sector 9 West\rd\r5\r", "Sector 9 West", DirField("\\"), "5 ", 3},
      {"\rd\r11", "", DirField("\\"), "11", 3},             // ENTER first: 20 blanks
      {twenty + "d\r05", twenty, DirField("\\"), "05", 3},  // a full name needs no ENTER
      {"\bX\rd\r+7", "X", DirField("\\"), "+7", 3},         // BACKSPACE at the first position
      {"Ab\b\bC\rd\r1a", "C", DirField("\\"), "1a", 3},     // back over what was typed
      {"N\r\r\x1b"
       "1d\r7\r",
       "N", DirField("\\"), "7 ", 3},                             // no letter: asked again
      {"N\rdgames\r2\r", "N", DirField("\\GAMES"), "2 ", 3},      // capitals, found without case
      {"N\rd\b\bgames\r2\r", "N", DirField("\\GAMES"), "2 ", 3},  // the "\" cannot be removed
      {"N\rD\r0\r12-1\ra\r\r 5+x3\r", "N", DirField("\\"), "3 ", 3},  // refused numbers, then 3
  };
  for (const auto& c : cases) {
    // Each case gets a new start directory, because the editor leaves the directory it checked
    // current. "Games" exists beforehand, so typing it raises no question about creating it, and
    // the keys hold no answer to one.
    StartDirectory start;
    std::filesystem::create_directories(start / "Games");
    auto& script = krtest::InstallScript();
    script.Type(c.keys);
    const GameType g = EditGame(script);
    EXPECT_EQ(S(g.Name), Pad(c.name, 20)) << c.keys;
    EXPECT_EQ(S(g.Dir), c.dir) << c.keys;
    EXPECT_EQ(S(g.Num), c.num) << c.keys;
    EXPECT_EQ(g.Drive, c.drive) << c.keys;
    EXPECT_TRUE(g.Ready) << c.keys;
    // A cell is 8 by 16 pixels, so y 420 lies in text row 26 (416 to 431) and x 64 to 552 samples
    // one pixel in each of columns 8 to 69. Colour 8 is the background given to ScrInit.
    for (int x = 64; x < 560; x += 8) EXPECT_EQ(At(x, 420), 8) << c.keys;  // the prompt line wiped
  }
}

TEST(GameEditor, ExtendedKeysAreStoredAsTwoCodes) {
  StartDirectory start;
  auto& script = krtest::InstallScript();
  // An extended key arrives as a NUL and then its scan code. The name editor stores both, so the
  // two keys use four of the 20 positions: NUL, H, NUL and a semicolon.
  script.Extended(krs::scan::Up).Extended(krs::scan::F1).Type("\rd\r1\r");
  const GameType g = EditGame(script);
  EXPECT_EQ(S(g.Name), Pad(std::string("\0H\0;", 4), 20));
}

TEST(GameEditor, EscapeLeavesAtOnceKeepingWhatWasTyped) {
  StartDirectory start;
  // The old record has a name and Ready set, so the cases can tell what an abandoned edit
  // overwrites from what it leaves alone.
  GameType old = BlankGame();
  const std::string old_name = "Old name";
  std::copy(old_name.begin(), old_name.end(), old.Name.begin());
  old.Ready = true;
  struct Case {
    std::string keys;
    std::string name;
    std::string dir;  // its first four characters
  };
  // In the first row X replaces the O and the mark then stands on the l, which turns blank: "Old
  // name" becomes "X d name". In the second row ENTER has closed the name, so the rest of the old
  // one is gone, but the directory was left without its ENTER and has a blank where the closing
  // NUL would be.
  const Case cases[] = {
      {"X\x1b", "X d name", std::string(1, '\0') + "   "},  // the position under the mark blanked
      {"N\rdab\x1b", "N", "\\AB "},
  };
  for (const auto& c : cases) {
    auto& script = krtest::InstallScript();
    script.Type(c.keys);
    const GameType g = EditGame(script, old);
    EXPECT_EQ(S(g.Name), Pad(c.name, 20)) << c.keys;
    EXPECT_EQ(S(g.Dir).substr(0, 4), c.dir) << c.keys;
    EXPECT_TRUE(g.Ready) << c.keys;                   // kept from before
    EXPECT_EQ(Cells(8, 26, 7), " Type a") << c.keys;  // the prompt line stays
  }
  // This time the record starts blank and ESC comes at the number, the last step. Ready is still
  // false, so finishing the earlier fields is not enough to set it.
  auto& script = krtest::InstallScript();
  script.Type("N\rd\r\x1b");
  EXPECT_FALSE(EditGame(script).Ready);
}

TEST(GameEditor, AMissingDirectoryIsCreatedOrTypedAgain) {
  StartDirectory start;
  std::filesystem::create_directories(start / "Games");
  {
    auto& script = krtest::InstallScript();
    script.Type("N\rdnewdir\r");
    script.Then([] {
      EXPECT_EQ(Cells(8, 26, 53), " The directory entry does not exist, create it (Y/N)?");
    });
    // A single y creates the directory and leads straight on to the number, with no ENTER between.
    // The name is created in capitals, as it is stored in the field.
    script.Type("y1\r");
    const GameType g = EditGame(script);
    EXPECT_TRUE(std::filesystem::is_directory(start / "NEWDIR"));
    EXPECT_EQ(S(g.Dir), DirField("\\NEWDIR"));
  }
  {
    auto& script = krtest::InstallScript();
    // After n the path is typed again from the start: "games" replaces "OTHER" entirely, and the
    // refused name must not appear on disk.
    script.Type("N\rdother\rn");
    script.Then([] {
      EXPECT_EQ(Cells(8, 26, 55), " Please re-enter the Directory Path and press ENTER    ");
    });
    script.Type("games\r1\r");
    const GameType g = EditGame(script);
    EXPECT_FALSE(std::filesystem::exists(start / "OTHER"));
    EXPECT_EQ(S(g.Dir), DirField("\\GAMES"));
    EXPECT_EQ(std::filesystem::current_path(), start / "Games");  // the check leaves it current
  }
}

ModuleType EditModule(krtest::Script& script, ModuleType module = BlankModule()) {
  ModuleList list{};
  // ModuleInfo is called here without ModuleSetup around it, so the Program Menu is drawn first to
  // give the editor's prompts the screen they appear on in the shell.
  ModuleMenu(list, 9, 1, 8, 10, 2, SetPixels);
  try {
    ModuleInfo(module, 8);
  } catch (const BreakRequest&) {
    ADD_FAILURE() << "the editor wanted more keys";
  }
  EXPECT_TRUE(script.Finished());
  return module;
}

TEST(ProgramEditor, FieldsFromKeySequences) {
  StartDirectory start;
  std::filesystem::create_directories(start / "Tools" / "Abc");
  // The extension is never typed or stored: "report" finds Report.sh, whatever its case, and the
  // field holds REPORT.
  krtest::WriteFile(start / "Tools" / "Report.sh", "");
  struct Case {
    std::string keys;
    std::string name, dir, prog, var;
    std::uint16_t drive;
  };
  // Directory and program names are stored in capitals, while the last field keeps its case, as
  // "%D -p %p" shows. In the third row the ten-letter name fills its field and needs no ENTER, and
  // the two BACKSPACEs cut "rep" to "r" before "EPORT" completes it.
  const Case cases[] = {
      {"Report\rdtools\rreport\r%D -p %p\r", "Report", DirField("\\TOOLS"), "REPORT", "%D -p %p",
       3},
      {"\rdtools\rabc\rx\r", "", DirField("\\TOOLS"), "ABC", "x", 3},  // a directory of that name
      {"TenLetters"
       "dtools\rrep\b\bEPORT\r\r",
       "TenLetters", DirField("\\TOOLS"), "REPORT", "", 3},
      {"N\r1\rdtools\rnothing\rreport\r\r", "N", DirField("\\TOOLS"), "REPORT", "",
       3},  // not found, typed again
  };
  for (const auto& c : cases) {
    // The cases share one start directory, and an earlier case may have left Tools current. Going
    // back to the root of D: (drive 3, counting A as 0) gives every case the same starting point.
    SelectDrive(3);
    ChangeDirectory("\\");
    auto& script = krtest::InstallScript();
    script.Type(c.keys);
    const ModuleType m = EditModule(script);
    EXPECT_EQ(S(m.Name), Pad(c.name, 10)) << c.keys;
    EXPECT_EQ(S(m.Dir), c.dir) << c.keys;
    EXPECT_EQ(S(m.Prog), Pad(c.prog, 8)) << c.keys;
    EXPECT_EQ(S(m.Var), Pad(c.var, 20)) << c.keys;
    EXPECT_EQ(m.Drive, c.drive) << c.keys;
    EXPECT_TRUE(m.Ready) << c.keys;
    // The prompt in row 26 is wiped once the edit is complete, but the hint about %D and %P in row
    // 23 stays.
    EXPECT_EQ(At(150, 420), 8);
    EXPECT_EQ(Cells(12, 23, 58), " Use: %D for the Game Dir, %P for the Player Num          ");
  }
}

TEST(ProgramEditor, NoProgramFoundUntilEscape) {
  StartDirectory start;
  auto& script = krtest::InstallScript();
  script.Type("N\rd\rnothing\r");
  script.Then([] {
    EXPECT_EQ(Cells(12, 26, 58), " Please re-enter a valid Program Name and press ENTER     ");
  });
  script.Type("still\r\x1b");
  const ModuleType m = EditModule(script);
  EXPECT_FALSE(m.Ready);
  // "still" was refused and the mark went back to position 0, so ESC blanks the S under it, just
  // as it does in a game's name. Nothing of the longer "nothing" remains behind it.
  EXPECT_EQ(S(m.Prog), " TILL   ");  // each entry starts again at position 0
}

TEST(ProgramEditor, ANewDirectoryIsNotMadeCurrent) {
  StartDirectory start;
  krtest::WriteFile(start / "Here.sh", "");
  auto& script = krtest::InstallScript();
  // After the path, y creates FRESH, "here" is the program and the last ENTER leaves the final
  // field empty. Here.sh lies in the start directory and not in FRESH, so finding it shows which
  // directory was searched.
  script.Type("N\rdfresh\ryhere\r\r");
  const ModuleType m = EditModule(script);
  EXPECT_TRUE(std::filesystem::is_directory(start / "FRESH"));
  EXPECT_TRUE(m.Ready);  // HERE was found in the directory that stayed current
  EXPECT_EQ(std::filesystem::current_path(), start.dir.path());
}

TEST(ProgramEditor, DriveStepTakesOnlyLetters) {
  StartDirectory start;
  auto& script = krtest::InstallScript();
  script.Type("N\r").Key(Enter).Then([] {
    EXPECT_EQ(Cells(12, 26, 58), " Please enter a valid Drive Letter and press ENTER        ");
  });
  // ESC does not leave the editor at the drive step; it is refused like any other key that is no
  // letter. The up arrow sends a NUL, also refused, and then H, which is taken as drive 7 counting
  // A as 0. The last ESC reaches the directory step and does end the edit.
  script.Key(Escape)
      .Extended(krs::scan::Up)
      .Key(Escape);  // the up arrow's scan code is the letter H
  const ModuleType m = EditModule(script);
  EXPECT_EQ(m.Drive, 7);
  EXPECT_FALSE(m.Ready);
}

// --- the list setups, through the real loops ---

constexpr std::string_view kSaveQuestion = " Do you wish to save your changes (Y/N)? ";

TEST(GameSetup, YSavesTheWholeListInTheStartDirectory) {
  Shell shell;
  krtest::TempDir e;
  krtest::ScopedEnv drive_e("KRSHELL_DRIVE_E", e.path().string());
  // The drives are set up again after the variable is in place, so that E: leads to the second
  // temporary directory.
  krs::InitDrives();
  std::filesystem::create_directories(e / "Games" / "Nova");
  auto& script = shell.script;
  script.Press(350, 100).Press(130, 70).Then([] {
    EXPECT_EQ(At(96, 70), 1);  // Games shown pressed
    EXPECT_EQ(Cells(3, 6, 3), " 0 ");
    EXPECT_EQ(Cells(29, 6, 2), "A:");
    EXPECT_EQ(Cells(26, 26, 20), std::string(20, ' '));  // no prompt while waiting
  });
  // Rows are 32 pixels apart and the first number box starts at y 95, so y 132 falls in row 1,
  // whose box covers 127 to 143. Its text stands in cell row 8, two below that of row 0.
  script.Press(30, 132).Then([] { EXPECT_EQ(At(23, 130), 1); });  // row 1 pressed
  script.Type("Nova Prime\regames\\nova\r4\r");
  script.Then([] {
    EXPECT_EQ(Cells(8, 8, 10), "Nova Prime");
    EXPECT_EQ(At(23, 130), 9);
  });
  // The first press on Exit only asks the question, and the answer leads back to the Setup menu. A
  // second press at the same place leaves that menu for the main screen.
  script.Press(480, 70).Then([] { EXPECT_EQ(Cells(8, 26, 41), kSaveQuestion); }).Key('Y');
  script.Then([] { EXPECT_EQ(Screen(), "setup"); });
  script.Press(480, 70).Then([] {
    EXPECT_EQ(Screen(), "main");
    EXPECT_EQ(Cells(8, 8, 10), "Nova Prime");
    EXPECT_EQ(At(10, 134), 10);
  });
  shell.Run();
  // All ten lines are written, including the untouched ones: row 0 is saved as an empty entry with
  // drive 0. E: is stored as 4.
  const std::string expected = GameLine("", " 0", "", "  ", '0') +
                               GameLine("Nova Prime", " 4", "\\GAMES\\NOVA", "4 ", '1') +
                               krtest::EmptyGameLines(8);
  EXPECT_EQ(ReadFile(shell.start / "krgame.dat"), expected);
  // The edit leads to a directory on E:, so a save made without returning to the start directory
  // first could put the list on the wrong drive.
  EXPECT_FALSE(std::filesystem::exists(e / "krgame.dat"));
}

TEST(GameSetup, NReloadsAndOtherKeysKeepEditsInMemory) {
  Shell shell;
  const std::string file = GameLine("Stored", " 3", "\\", "1 ", '1') + krtest::EmptyGameLines(9);
  krtest::WriteFile(shell.start / "krgame.dat", file);
  auto& script = shell.script;
  // First visit: edit, answer ESC: kept in memory, not saved.
  script.Press(350, 100)
      .Press(130, 70)
      .Press(30, 100)
      .Type("Changed\rd\r2\r")
      .Press(480, 70)
      .Key(Escape);
  script.Press(480, 70).Then([] { EXPECT_EQ(Cells(8, 6, 7), "Changed"); });
  // Second visit: N brings back the file, also over the edits of the first visit.
  script.Press(350, 100).Press(130, 70).Then([] { EXPECT_EQ(Cells(8, 6, 7), "Changed"); });
  script.Press(480, 70).Key('n').Press(480, 70).Then([] { EXPECT_EQ(Cells(8, 6, 7), "Stored "); });
  shell.Run();
  // Neither answer may write: ESC keeps the edit in memory only, and n replaces it with what the
  // file holds.
  EXPECT_EQ(ReadFile(shell.start / "krgame.dat"), file);
}

TEST(GameSetup, HitAreas) {
  struct Case {
    int x, y;
    std::string result;  // "edit", "exit" or "none"
  };
  // The number boxes include their edges, x 24 to 48 and y 95 to 111 for row 0. Row 9 ends at y
  // 399, so y 415, where a further row would begin, hits nothing. The Games and Programs items of
  // the menu behind do not react while the list is open.
  const Case cases[] = {
      {23, 100, "none"}, {24, 95, "edit"},  {48, 111, "edit"}, {49, 100, "none"},
      {30, 112, "none"}, {130, 70, "none"}, {300, 70, "none"}, {440, 63, "exit"},
      {520, 81, "exit"}, {439, 70, "none"}, {430, 72, "none"}, {30, 415, "none"},
  };
  for (const auto& c : cases) {
    Shell shell;
    std::string seen = "none";
    auto& script = shell.script;
    // The prompt line tells the outcomes apart: an edit opens with the question for the name, and
    // Exit with the question about saving. The script ends there, with the editor or the question
    // still waiting, and that also ends the run.
    script.Press(350, 100).Press(130, 70).Press(c.x, c.y).Then([&] {
      if (Cells(8, 26, 10) == " Type a Na") seen = "edit";
      if (Cells(8, 26, 41) == kSaveQuestion) seen = "exit";
    });
    shell.Run();
    EXPECT_EQ(seen, c.result) << c.x << "," << c.y;
  }
}

// A list file in a state that cannot or must not be replaced: the prompt line says why, the
// list stays as edited, and the file as it was.
TEST(GameSetup, AFailedSaveSaysWhyAndTheOldFileStays) {
  const std::string file = GameLine("Stored", " 3", "\\", "1 ", '1') + krtest::EmptyGameLines(9);
  struct Case {
    std::string state;
    std::function<void(const std::filesystem::path&)> make;
    std::string message;
  };
  const Case cases[] = {
      {"read-only",
       [&](const std::filesystem::path& p) {
         krtest::WriteFile(p, file);
         ::chmod(p.c_str(), 0444);
       },
       " krgame.dat is read-only: not saved, press a key       "},
      {"unreadable (an I/O error)",
       [](const std::filesystem::path& p) { std::filesystem::create_symlink("/proc/self/mem", p); },
       " krgame.dat could not be read: not saved, press a key  "},
      {"a FIFO", [](const std::filesystem::path& p) { ::mkfifo(p.c_str(), 0644); },
       " krgame.dat could not be read: not saved, press a key  "},
      {"a link to nothing",
       [](const std::filesystem::path& p) {
         // The directory "gone" does not exist, so the file can neither be found through the link
         // nor be created through it.
         std::filesystem::create_symlink("gone/krgame.dat", p);
       },
       " Could not save the list to krgame.dat: press a key    "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    // Opening a FIFO can block for as long as nobody holds the other end, so each case runs under
    // a Deadline.
    const krtest::Deadline deadline;
    Shell shell;
    const auto path = shell.start / "krgame.dat";
    c.make(path);
    // symlink_status looks at the link itself and not at its target, so a save that replaced the
    // link with a regular file would show up as a changed type. Bytes are read from regular files
    // only, because reading the FIFO could block and the broken link has nothing to read.
    const auto before = std::filesystem::symlink_status(path);
    const bool regular = before.type() == std::filesystem::file_type::regular;
    const std::string bytes = regular ? ReadFile(path) : "";
    auto& script = shell.script;
    script.Press(350, 100).Press(130, 70).Press(30, 100).Type("Changed\rd\r2\r").Press(480, 70);
    script.Key('y').Then([&] {
      EXPECT_EQ(Cells(8, 26, 55), c.message);
      EXPECT_EQ(Cells(0, 27, 80), std::string(80, ' '));  // no list lines written onto the screen
    });
    script.Key(' ').Then([] { EXPECT_EQ(Screen(), "setup"); });
    // This second press leaves the Setup menu, so the edited name is read from the main screen,
    // after a failed save has been acknowledged with a key.
    script.Press(480, 70).Then([] { EXPECT_EQ(Cells(8, 6, 7), "Changed"); });  // as edited
    shell.Run();
    const auto after = std::filesystem::symlink_status(path);
    EXPECT_EQ(after.type(), before.type());
    EXPECT_EQ(after.permissions(), before.permissions());
    if (regular) {
      EXPECT_EQ(ReadFile(path), bytes);
    }
  }
}

// The list file swapped while Setup is open, after the load: someone else's link is not
// followed, nor is anything written into a FIFO or a device; the prompt line says the list
// was not saved, and it stays as edited. The user's own link is followed, as it always was.
TEST(GameSetup, AListFileSwappedDuringSetupIsNeverWrittenThrough) {
  const std::string file = GameLine("Stored", " 3", "\\", "1 ", '1') + krtest::EmptyGameLines(9);
  const std::string refused = " Could not save the list to krgame.dat: press a key    ";
  constexpr unsigned kNobody = 65534;
  struct Case {
    std::string swap;
    bool link;
    std::function<void(const std::filesystem::path& list, const std::filesystem::path& victim)>
        make;
    std::string message;  // empty: saved
  };
  const Case cases[] = {
      {"someone else's link", true,
       [](const auto& list, const auto& victim) {
         std::filesystem::create_symlink(victim, list);
         // On Linux, giving a link to another user takes root privileges, so this case needs a
         // privileged run.
         ASSERT_EQ(::lchown(list.c_str(), kNobody, kNobody), 0);
       },
       refused},
      {"the user's own link", true,
       [](const auto& list, const auto& victim) { std::filesystem::create_symlink(victim, list); },
       ""},
      {"a FIFO", false,
       [](const auto& list, const auto&) { ASSERT_EQ(::mkfifo(list.c_str(), 0644), 0); }, refused},
      {"the user's link to a device", true,
       [](const auto& list, const auto&) { std::filesystem::create_symlink("/dev/null", list); },
       refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.swap);
    const krtest::Deadline deadline;
    Shell shell;
    krtest::TempDir other;
    const auto list = shell.start / "krgame.dat";
    const auto victim = other / "victim.txt";
    krtest::WriteFile(list, file);
    krtest::WriteFile(victim, "the stand-in for /etc/passwd\n");
    auto& script = shell.script;
    // The swap happens inside the script, once the list is on screen: the load has seen the
    // regular file, and only the save meets its replacement.
    script.Press(350, 100).Press(130, 70).Then([&] {
      EXPECT_EQ(Cells(8, 6, 6), "Stored");  // loaded from the file
      std::filesystem::remove(list);
      c.make(list, victim);
    });
    script.Press(30, 100).Type("Changed\rd\r2\r").Press(480, 70).Key('y').Then([&] {
      if (c.message.empty()) {
        EXPECT_EQ(Screen(), "setup");  // saved: back on the Setup menu at once
      } else {
        EXPECT_EQ(Cells(8, 26, 55), c.message);
      }
    });
    // Only a refused save waits for a key. After a successful one the Setup menu is already back,
    // so the case with no message gets no extra key.
    if (!c.message.empty()) script.Key(' ');
    script.Press(480, 70).Then([] { EXPECT_EQ(Cells(8, 6, 7), "Changed"); });  // as edited
    shell.Run();
    const auto after = std::filesystem::symlink_status(list).type();
    // The type is checked after successful saves too: the user's link must still be a link, with
    // the new list in the file it points to.
    EXPECT_EQ(after,
              c.link ? std::filesystem::file_type::symlink : std::filesystem::file_type::fifo);
    if (c.message.empty()) {
      // A list line begins with the game's name, so the first seven bytes show whose contents the
      // target now holds.
      EXPECT_EQ(ReadFile(victim).substr(0, 7), "Changed");
    } else {
      EXPECT_EQ(ReadFile(victim), "the stand-in for /etc/passwd\n");
    }
  }
}

// The editor leaves a game's directory current; if the start directory cannot be entered
// again, the list is neither saved nor reloaded anywhere else.
TEST(GameSetup, SavesAndReloadsOnlyInTheCapturedStartDirectory) {
  for (char answer : {'y', 'n'}) {
    Shell shell;
    std::filesystem::create_directories(shell.start / "home");
    std::filesystem::create_directories(shell.start / "games");
    const std::string file = GameLine("Stored", " 3", "\\", "1 ", '1') + krtest::EmptyGameLines(9);
    krtest::WriteFile(shell.start / "home" / "krgame.dat", file);
    // The start directory is moved to "home", below the root of D:, and the drives are set up
    // again, so that the edit can go to "games" beside it.
    krtest::InDirectory cwd(shell.start / "home");
    krs::InitDrives();
    auto& script = shell.script;
    script.Press(350, 100).Press(130, 70).Press(30, 100).Type("Changed\rd\\games\r2\r");
    script.Then([&] {
      EXPECT_EQ(std::filesystem::current_path(), shell.start / "games");
      // The rename comes after the edit has made "games" current. From here on the captured path
      // no longer exists, and a save or reload by bare file name would land in "games": y would
      // create a list there, and n would look for one.
      std::filesystem::rename(shell.start / "home", shell.start / "moved");
    });
    script.Press(480, 70).Key(answer).Then([] {
      EXPECT_EQ(Cells(8, 26, 55), " Could not return to the start directory: press a key  ");
    });
    script.Key(' ').Press(480, 70).Then([] { EXPECT_EQ(Cells(8, 6, 7), "Changed"); });
    shell.Run();
    EXPECT_FALSE(std::filesystem::exists(shell.start / "games" / "krgame.dat")) << answer;
    EXPECT_EQ(ReadFile(shell.start / "moved" / "krgame.dat"), file) << answer;
  }
}

TEST(GameSetup, WithoutTheDirectoryCaptureTheListIsNotShown) {
  StartDirectory start;
  // A COMSPEC that names a missing file makes the directory capture fail. Both setups must then
  // return false without waiting for input, since the script holds none, and each puts its own
  // name into the error box.
  krtest::ScopedEnv comspec("COMSPEC", (start / "missing").string());
  krtest::InstallScript();
  SetupMenu(9, 1, 8, 10, SetPixels);
  GameList games{};
  EXPECT_FALSE(GameSetup(games, 9, 1, 8, SetPixels));
  EXPECT_EQ(Cells(15, 15, 51), " ERROR: Current directory could not be determined. ");
  EXPECT_EQ(Cells(15, 17, 26), " Called from: GameSetup   ");
  ModuleList modules{};
  EXPECT_FALSE(ModuleSetup(modules, 9, 1, 8, 10, 2, SetPixels));
  EXPECT_EQ(Cells(15, 17, 26), " Called from: ModuleSetup ");
}

TEST(ModuleSetup, YWritesAllFifteenLines) {
  Shell shell;
  krtest::WriteFile(shell.start / "Report.sh", "");
  auto& script = shell.script;
  script.Press(350, 100).Press(300, 70).Then([] {
    EXPECT_EQ(Cells(12, 26, 58), " Choose a program to setup.....                           ");
  });
  // The slots run across three columns, 168 pixels apart, and down in steps of 32. The point (300,
  // 100) is in column 1 of row 1, which makes it slot 3 * 1 + 1 = 4.
  script.Press(300, 100).Then([] { EXPECT_EQ(At(264, 100), 1); });  // slot 4 pressed
  script.Type("Report\rd\rreport\r%D %P\r").Then([] {
    EXPECT_EQ(Cells(12, 26, 58), std::string(58, ' '));  // no prompt after an edit
    EXPECT_EQ(Cells(33, 6, 8), " Report ");
    EXPECT_EQ(At(264, 100), 9);
  });
  // The question is 41 characters long and is followed by 17 blanks, so it covers the whole
  // 58-character prompt and leaves nothing of an older one.
  script.Press(480, 230).Then(
      [] { EXPECT_EQ(Cells(12, 26, 58), std::string(kSaveQuestion) + std::string(17, ' ')); });
  script.Key('y');
  shell.Run();
  // A slot's number is also its line in the file: four empty lines, the edited slot 4, then ten
  // more empty ones.
  std::string expected = krtest::EmptyModuleLines(4) +
                         ModuleLine("Report", " 3", "\\", "REPORT", "%D %P", '1') +
                         krtest::EmptyModuleLines(10);
  EXPECT_EQ(ReadFile(shell.start / "krprog.dat"), expected);
}

TEST(ModuleSetup, HitAreas) {
  struct Case {
    int x, y;
    std::string result;
  };
  // The boxes include their edges: slot 0 covers x 104 to 184 and y 63 to 81. The point (520, 209)
  // is the bottom right corner of slot 14, 2 * 168 to the right and 4 * 32 down. Exit covers x 432
  // to 528 and y 223 to 241, and the rest of its row does nothing.
  const Case cases[] = {
      {104, 63, "edit"},  {103, 70, "none"},  {185, 70, "none"},  {200, 70, "none"},
      {300, 100, "edit"}, {520, 209, "edit"}, {432, 223, "exit"}, {528, 241, "exit"},
      {431, 230, "none"}, {529, 230, "none"}, {150, 230, "none"},
  };
  for (const auto& c : cases) {
    Shell shell;
    std::string seen = "none";
    shell.script.Press(350, 100).Press(300, 70).Press(c.x, c.y).Then([&] {
      if (Cells(12, 26, 10) == " Type a Na") seen = "edit";
      if (Cells(12, 26, 41) == kSaveQuestion) seen = "exit";
    });
    shell.Run();
    EXPECT_EQ(seen, c.result) << c.x << "," << c.y;
  }
}

}  // namespace
