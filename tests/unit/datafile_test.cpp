/*
 * Checks that the game and program lists survive the trip between memory and their fixed-column
 * text files, and that GetDir can read the current directory back from the interpreter. The list
 * tests write krgame.dat or krprog.dat by hand, load it and compare fields, or save and compare
 * bytes, which pins both directions of the format. The GetDir tests go through the scratch file
 * krdrive.dat and provoke its failures. Files are used by bare name, so a StartDirectory comes
 * first in each test.
 */
#include "MOD/DataFile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/support.h"

namespace {

using krtest::ReadFile;
using krtest::StartDirectory;
using krtest::WriteFile;

using krtest::EmptyGameLines;
using krtest::GameLine;
using krtest::ModuleLine;
using krtest::Pad;
using krtest::S;

TEST(GameFile, LoadsTheColumnsOfEachLine) {
  StartDirectory start;
  WriteFile(start / "krgame.dat", GameLine("Sector 9 West", " 2", "\\GAMES\\SECTOR9", "3 ", '1') +
                                      GameLine("Nebula", "25", "\\N", "11", '0') +
                                      GameLine("Hand edited", " 4", "\\H", "5 ", '2') +
                                      EmptyGameLines(7) + "trailing text is ignored\r\n");
  GameList games;
  GameDataInit(games);
  EXPECT_EQ(S(games[0].Name), Pad("Sector 9 West", 20));
  EXPECT_EQ(games[0].Drive, 2);
  // A NUL ends the path inside the 40-byte field: 14 characters, the NUL at index 14, then 25
  // bytes of padding.
  EXPECT_EQ(S(games[0].Dir), Pad(std::string("\\GAMES\\SECTOR9") + '\0', 40));
  EXPECT_EQ(S(games[0].Num), "3 ");
  EXPECT_TRUE(games[0].Ready);
  EXPECT_EQ(games[1].Drive, 25);
  EXPECT_FALSE(games[1].Ready);
  EXPECT_FALSE(games[2].Ready);  // a digit 2 is not TRUE
  EXPECT_FALSE(games[9].Ready);
}

TEST(GameFile, SavesTheExactBytesAndLoadsThemBackIdentical) {
  StartDirectory start;
  const std::string expected =
      GameLine("Sector 9 West", " 2", "\\GAMES\\SECTOR9", "3 ", '1') + EmptyGameLines(9);
  WriteFile(start / "krgame.dat", expected);
  GameList games;
  GameDataInit(games);
  // With the handwritten file gone, the bytes compared below can only come from the save.
  std::remove("krgame.dat");
  ASSERT_TRUE(GameDataSave(games));
  EXPECT_EQ(ReadFile(start / "krgame.dat"), expected);

  // Any byte in a text field survives a round trip, NUL and code 26 included.
  games[4].Name[0] = '\0';
  games[4].Name[1] = 26;
  games[4].Name[2] = static_cast<char>(0xE9);
  games[4].Num = {'\x1a', '\x1a'};
  ASSERT_TRUE(GameDataSave(games));
  GameList again;
  GameDataInit(again);
  for (std::size_t i = 0; i < games.size(); ++i) {
    EXPECT_EQ(S(again[i].Name), S(games[i].Name)) << i;
    EXPECT_EQ(S(again[i].Dir), S(games[i].Dir)) << i;
    EXPECT_EQ(S(again[i].Num), S(games[i].Num)) << i;
    EXPECT_EQ(again[i].Drive, games[i].Drive) << i;
    EXPECT_EQ(again[i].Ready, games[i].Ready) << i;
  }
}

TEST(GameFile, MissingOrUnreadableFileLoadsAnEmptyList) {
  StartDirectory start;
  for (bool as_directory : {false, true}) {
    if (as_directory) std::filesystem::create_directory(start / "krgame.dat");
    GameList games;
    // Set beforehand so that the load has to reset the list; leaving the old entries in place on
    // failure would show up here.
    games[3].Ready = true;
    GameDataInit(games);
    for (const auto& g : games) {
      EXPECT_EQ(S(g.Name), std::string(20, ' '));
      // An empty directory field is a NUL followed by padding, while the empty name and number are
      // blanks throughout.
      EXPECT_EQ(S(g.Dir), Pad(std::string(1, '\0'), 40));
      EXPECT_EQ(S(g.Num), "  ");
      EXPECT_EQ(g.Drive, 0);
      EXPECT_FALSE(g.Ready);
    }
  }
}

TEST(GameFile, ShortAndEmptyFilesFillWithEndOfFile) {
  StartDirectory start;
  WriteFile(start / "krgame.dat", GameLine("One", " 3", "\\A", "1 ", '1') + "Tw");
  GameList games;
  GameDataInit(games);
  EXPECT_TRUE(games[0].Ready);
  // The two bytes present are kept and the other 18 of the 20 read as code 26. The drive and flag,
  // missing altogether, come out as 0 and false.
  EXPECT_EQ(S(games[1].Name), "Tw" + std::string(18, '\x1a'));
  EXPECT_EQ(games[1].Drive, 0);
  EXPECT_FALSE(games[1].Ready);
  EXPECT_EQ(S(games[9].Dir), std::string(40, '\x1a'));

  WriteFile(start / "krgame.dat", "");
  GameDataInit(games);
  // Code 26 has to be stored as ordinary data: the saved file must load the same names again
  // instead of ending at the first such byte.
  ASSERT_TRUE(GameDataSave(games));
  GameList again;
  GameDataInit(again);
  for (std::size_t i = 0; i < games.size(); ++i)
    EXPECT_EQ(S(again[i].Name), std::string(20, '\x1a'));
}

TEST(GameFile, DriveColumnsOfAnyWidthKeepTheirValue) {
  StartDirectory start;
  struct Case {
    std::string column;
    std::uint16_t drive;
  };
  // From the usual two characters up to 65535, the largest value a 16-bit drive can hold.
  const Case cases[] = {{" 0", 0},    {"25", 25},       {"99", 99},
                        {"190", 190}, {"32767", 32767}, {"65535", 65535}};
  for (const auto& c : cases) {
    WriteFile(start / "krgame.dat", GameLine("X", c.column, "\\D", "2 ", '1') + EmptyGameLines(9));
    GameList games;
    GameDataInit(games);
    EXPECT_EQ(games[0].Drive, c.drive) << c.column;
    // A drive wider than two characters pushes the later columns to the right, so the flag and
    // number also show that the loader follows the shift.
    EXPECT_TRUE(games[0].Ready) << c.column;
    EXPECT_EQ(S(games[0].Num), "2 ") << c.column;
    ASSERT_TRUE(GameDataSave(games));
    // A game line is 72 bytes with a two-character drive, so "190" makes it 73 and "65535" makes
    // it 75.
    EXPECT_EQ(ReadFile(start / "krgame.dat").substr(0, 72 + c.column.size() - 2),
              GameLine("X", c.column, "\\D", "2 ", '1'));
  }
}

TEST(GameFile, DamagedFilesLoadWithoutHarm) {
  StartDirectory start;
  // No field values are compared, only that loading returns and saving succeeds. 99999 does not
  // fit in 16 bits, and the last string is given its length because its leading NUL would
  // otherwise make it empty.
  const std::string inputs[] = {
      std::string(5000, '\r'),
      std::string(100, '\n'),
      GameLine("X", "99999", "\\D", "2 ", '1') + EmptyGameLines(9),
      std::string("\x00\xff\x1a\x1e\r\n 9999999999999 -", 20),
  };
  for (const auto& bytes : inputs) {
    WriteFile(start / "krgame.dat", bytes);
    GameList games;
    GameDataInit(games);
    EXPECT_TRUE(GameDataSave(games));
  }
}

TEST(ProgramFile, SavesAndLoadsItsColumns) {
  StartDirectory start;
  std::string file =
      ModuleLine("Util", " 3", "\\TOOLS", "UTIL", "%D %P", '1') + krtest::EmptyModuleLines(14);
  WriteFile(start / "krprog.dat", file);
  ModuleList modules;
  ModuleDataInit(modules);
  EXPECT_EQ(S(modules[0].Name), Pad("Util", 10));
  EXPECT_EQ(modules[0].Drive, 3);
  EXPECT_EQ(S(modules[0].Prog), Pad("UTIL", 8));
  EXPECT_EQ(S(modules[0].Var), Pad("%D %P", 20));
  EXPECT_TRUE(modules[0].Ready);
  EXPECT_FALSE(modules[14].Ready);
  std::remove("krprog.dat");
  ASSERT_TRUE(ModuleDataSave(modules));
  EXPECT_EQ(ReadFile(start / "krprog.dat"), file);
}

TEST(GetDir, CapturesTheStartDirectoryThroughTheInterpreter) {
  StartDirectory start;
  std::filesystem::create_directories(start / "Games" / "Sector9");
  ASSERT_TRUE(ChangeDirectory("\\GAMES\\SECTOR9"));
  // A longer leftover shows whether the capture truncates the file; if it did not, the tail of the
  // old text would follow the new path.
  WriteFile("krdrive.dat", "an old capture that is longer than the new one\r\n");
  DirType path;
  // The filler shows which bytes GetDir wrote: after a success the rest of the field must be NULs,
  // and after a failure the filler must still be there.
  path.fill('#');
  ASSERT_TRUE(GetDir(path));
  EXPECT_EQ(S(path), Pad("\\Games\\Sector9", 40, '\0'));
  EXPECT_EQ(ReadFile("krdrive.dat"), "D:\\Games\\Sector9\r\n");

  // Drive numbers start at 0 for A:, so 3 is D:. At the root the backslash stays, as only the
  // letter and colon are dropped.
  SelectDrive(3);
  ASSERT_TRUE(ChangeDirectory("\\"));
  ASSERT_TRUE(GetDir(path));
  EXPECT_EQ(S(path), Pad("\\", 40, '\0'));
}

TEST(GetDir, FailsWhenTheInterpreterCannotStart) {
  StartDirectory start;
  krtest::ScopedEnv comspec("COMSPEC", (start / "missing").string());
  DirType path;
  path.fill('#');
  EXPECT_FALSE(GetDir(path));
  EXPECT_EQ(S(path), std::string(40, '#'));
}

TEST(GetDir, FailsForAPathLongerThanTheField) {
  StartDirectory start;
  // With its separators the path is 1 + 25 + 1 + 20 = 47 characters, more than the field's 40, so
  // it must be refused and not cut short.
  const std::string deep = std::string(25, 'a') + "/" + std::string(20, 'b');
  std::filesystem::create_directories(start / deep);
  ASSERT_TRUE(ChangeDirectory(deep));
  DirType path{};
  EXPECT_FALSE(GetDir(path));
}

// The interpreter's write into krdrive.dat stops after three bytes, as on a disk that fills
// up: "D:\\" alone would read as the root. Its failure is GetDir's.
TEST(GetDir, FailsWhenTheInterpreterCouldNotWriteItAll) {
  StartDirectory start;
  std::filesystem::create_directories(start / "Games" / "Sector9");
  ASSERT_TRUE(ChangeDirectory("\\GAMES\\SECTOR9"));
  DirType path;
  path.fill('#');
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // Only the soft limit drops, so it can be raised again afterwards. The child process inherits
  // both the limit and the ignored SIGXFSZ, which makes its write fail with an error where the
  // signal would have killed it.
  const rlimit three{3, saved.rlim_max};
  ::signal(SIGXFSZ, SIG_IGN);
  ::setrlimit(RLIMIT_FSIZE, &three);
  // The result is held until the limit is restored, because the limit covers this process too and
  // could cut off a failure message going to a file.
  const bool captured = GetDir(path);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, SIG_DFL);
  EXPECT_FALSE(captured);
  EXPECT_EQ(S(path), std::string(40, '#'));
}

}  // namespace

namespace {

TEST(GetDir, FailsWhenItsScratchFileCannotBeWritten) {
  krtest::StartDirectory start;
  std::filesystem::create_directory(start / "krdrive.dat");
  DirType path;
  path.fill('#');
  EXPECT_FALSE(GetDir(path));
  EXPECT_EQ(krtest::S(path), std::string(40, '#'));
}

// Killed at any moment of a save, the list file is the old list or the new one, whole.
TEST(GameFile, ASaveKilledAtAnyMomentLeavesAWholeFile) {
  krtest::StartDirectory start;
  GameList a{}, b{};
  GameDataInit(a);
  b = a;
  // Each entry of b differs from its counterpart in a, so a file mixing the two lists matches
  // neither.
  for (auto& g : b) {
    g.Name.fill('B');
    g.Ready = true;
  }
  ASSERT_TRUE(GameDataSave(a));
  const std::string old_bytes = krtest::ReadFile(start / "krgame.dat");
  ASSERT_TRUE(GameDataSave(b));
  const std::string new_bytes = krtest::ReadFile(start / "krgame.dat");
  std::srand(7);
  for (int round = 0; round < 150; ++round) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The child saves b, a, b and so on without end, so it never returns into the test framework
      // and only the kill stops it.
      for (int i = 0;; ++i) GameDataSave(i % 2 ? a : b);
    }
    ::usleep(static_cast<useconds_t>(std::rand() % 3000));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // The child has been reaped by now, so nothing is writing while the file is read.
    const std::string bytes = krtest::ReadFile(start / "krgame.dat");
    ASSERT_TRUE(bytes == old_bytes || bytes == new_bytes)
        << "round " << round << ": " << bytes.size();
  }
}

}  // namespace
