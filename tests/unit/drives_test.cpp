/*
 * Checks how DOS drives, paths and patterns map onto host directories built in temporary folders.
 * The drive table comes from environment variables, and InitDrives reads them, so a test that
 * changes a mapping or the working directory calls it again before asserting. Resolving a path,
 * changing or making a directory and finding an entry then work against that shared table and the
 * current directory of each drive. Drives are numbered from zero: 2 is C:, 3 is D:, 4 is E:.
 */
#include "services/drives.h"

#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace {

using krtest::ScopedEnv;
using krtest::StartDirectory;
using krtest::TempDir;

// The directory reads as "\" because D: is mapped to the start directory itself.
TEST(Drives, StartOnTheMappedDriveWithTheLongestRoot) {
  StartDirectory start;
  EXPECT_EQ(CurrentDrive(), 3);  // D:, not C:
  EXPECT_EQ(krs::DosDirectory(3), "\\");
  EXPECT_TRUE(krs::DriveExists(2));
  EXPECT_FALSE(krs::DriveExists(4));
}

TEST(Drives, EachDriveKeepsItsOwnDirectoryAndTheProcessFollows) {
  StartDirectory start;
  TempDir other;
  ScopedEnv e("KRSHELL_DRIVE_E", other.path().string());
  krs::InitDrives();
  std::filesystem::create_directories(start / "Games" / "Sector9");
  std::filesystem::create_directories(other / "Tools");

  // The DOS path reported afterwards has the spelling on disk, not the one typed.
  ASSERT_TRUE(ChangeDirectory("\\games\\SECTOR9"));  // case-insensitive, one component at a time
  EXPECT_EQ(krs::DosDirectory(3), "\\Games\\Sector9");
  EXPECT_EQ(std::filesystem::current_path(), start / "Games" / "Sector9");

  ASSERT_TRUE(ChangeDirectory("E:\\TOOLS"));  // another drive's directory; the drive stays
  EXPECT_EQ(CurrentDrive(), 3);
  // Only selecting E: moves the process into Tools, the directory recorded for it above; going
  // back to D: restores Games\Sector9 the same way.
  SelectDrive(4);
  EXPECT_EQ(std::filesystem::current_path(), other / "Tools");
  SelectDrive(3);
  EXPECT_EQ(std::filesystem::current_path(), start / "Games" / "Sector9");

  SelectDrive(7);  // H: does not exist
  EXPECT_EQ(CurrentDrive(), 3);
  EXPECT_TRUE(ChangeDirectory(".."));
  EXPECT_EQ(krs::DosDirectory(3), "\\Games");
  EXPECT_TRUE(ChangeDirectory("..\\..\\..\\.."));  // never above the drive's root
  EXPECT_EQ(krs::DosDirectory(3), "\\");
}

TEST(Drives, KrshellDriveCMovesC) {
  TempDir c;
  std::filesystem::create_directories(c / "Games");
  // With D: unmapped, C: is the drive that covers the working directory, so it becomes current and
  // the DOS path starts below its new root.
  ScopedEnv unmapped("KRSHELL_DRIVE_D", std::nullopt);
  ScopedEnv moved("KRSHELL_DRIVE_C", c.path().string());
  krtest::InDirectory cwd(c / "Games");
  krs::InitDrives();
  EXPECT_EQ(CurrentDrive(), 2);
  EXPECT_EQ(krs::DosDirectory(2), "\\Games");
  EXPECT_EQ(krs::ResolveDosPath("C:\\GAMES\\KRGAME.DAT")->host,
            (c / "Games" / "KRGAME.DAT").string());
  EXPECT_TRUE(krs::WorkingDirectoryNameable());
  // The working directory still exists on disk, but once C: is gone no drive leads to it.
  ScopedEnv nowhere("KRSHELL_DRIVE_C", (c / "missing").string());  // like any other drive
  krs::InitDrives();
  EXPECT_FALSE(krs::DriveExists(2));
  EXPECT_FALSE(krs::WorkingDirectoryNameable());
}

// The start directory must come back exactly from its DOS path, or the lists would be saved
// elsewhere.
TEST(Drives, AWorkingDirectoryIsNameableOnlyWhenItsDosPathLeadsBack) {
  struct Case {
    std::string name;
    bool nameable;
  };
  // Trailing blanks are dropped from a DOS path, so "games " would lead to its sibling "games" and
  // "lone " to nothing. "Games" passes beside "games" because an exact match wins. A backslash
  // would split the name into two components.
  const Case cases[] = {
      {"Games", true},        {" leading blank", true}, {"games ", false},   {"lone ", false},
      {"back\\slash", false}, {"tab\there", false},     {"line\x1e", false},
  };
  for (const auto& c : cases) {
    StartDirectory start;
    std::filesystem::create_directories(start / "games");
    std::filesystem::create_directories(start / c.name);
    krtest::InDirectory cwd(start / c.name);
    krs::InitDrives();
    EXPECT_EQ(krs::WorkingDirectoryNameable(), c.nameable) << c.name;
    // A drive mapped to the directory itself names it as "\".
    ScopedEnv e("KRSHELL_DRIVE_E", (start / c.name).string());
    // E: now has the longer root, so the awkward name is no longer part of the DOS path.
    krs::InitDrives();
    EXPECT_TRUE(krs::WorkingDirectoryNameable()) << c.name;
  }
  // Off every drive: C: moved elsewhere, nothing mapped here.
  TempDir here, c;
  ScopedEnv unmapped("KRSHELL_DRIVE_D", std::nullopt);
  ScopedEnv moved("KRSHELL_DRIVE_C", c.path().string());
  krtest::InDirectory cwd(here.path());
  krs::InitDrives();
  EXPECT_FALSE(krs::WorkingDirectoryNameable());
}

// Needs a host file system that tells case apart, as both files must exist side by side.
TEST(Drives, ALowerCaseNameWinsOverOtherCases) {
  StartDirectory start;
  krtest::WriteFile(start / "KRGAME.DAT", "");
  krtest::WriteFile(start / "krgame.dat", "");
  EXPECT_EQ(krs::ResolveDosPath("KrGame.Dat")->host, (start / "krgame.dat").string());
  EXPECT_EQ(krs::ResolveDosPath("KRGAME.DAT")->host, (start / "KRGAME.DAT").string());  // exact
}

TEST(Drives, ChangeAndMakeDirectoryFollowThePathRules) {
  StartDirectory start;
  std::filesystem::create_directories(start / "a");
  krtest::WriteFile(start / "file", "x");
  EXPECT_FALSE(ChangeDirectory("\\missing"));
  EXPECT_FALSE(ChangeDirectory("\\file"));
  EXPECT_FALSE(ChangeDirectory("H:\\"));
  // The explicit length keeps the NUL inside the string: 8 counts seven characters and the
  // literal's own terminator.
  EXPECT_TRUE(ChangeDirectory(std::string("\\A\0junk", 8)));  // ends at the NUL
  EXPECT_TRUE(ChangeDirectory("\\A   "));                     // trailing blanks are not part of it
  EXPECT_TRUE(MakeDirectory("\\A\\NewDir"));
  EXPECT_TRUE(std::filesystem::is_directory(start / "a" / "NewDir"));  // made as typed
  // Missing parents are not created along the way.
  EXPECT_FALSE(MakeDirectory("\\no\\such\\parent"));
  EXPECT_FALSE(MakeDirectory("\\A\\NEWDIR"));  // exists already
}

TEST(Drives, WildcardsMatchAsDosDoes) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // A name without a dot counts as having an empty extension, so "UTIL.*" matches "UTIL" but not
  // "utility". Text after a star must still match: "A*B" rejects "aXXc".
  const Case cases[] = {
      {"UTIL.*", "util.sh", true},  {"UTIL.*", "UTIL", true},
      {"UTIL.*", "utility", false}, {"U?IL.*", "uXil.exe", true},
      {"*.*", "anything", true},    {"*.SH", "run.sh", true},
      {"*.SH", "run.bash", false},  {"A*B", "aXXb", true},
      {"A*B", "aXXc", false},       {".*", "", true},
      {"ABC", "abcd", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(krs::WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
  }
}

TEST(Drives, FindFirstEntryAdmitsDirectoriesOnlyWhenAsked) {
  StartDirectory start;
  krtest::WriteFile(start / "Roster.sh", "echo");
  std::filesystem::create_directories(start / "abc");
  krtest::WriteFile(start / ".hidden", "");
  DirectoryEntry entry;
  ASSERT_TRUE(FindFirstEntry("ROSTER.*", 0, entry));
  EXPECT_STREQ(entry.name.data(), "Roster.sh");
  EXPECT_EQ(entry.size, 4);
  EXPECT_FALSE(entry.attribute & AttributeBit(FileAttribute::Directory));
  // The pattern does match "abc"; the zero attribute is what keeps the directory out.
  EXPECT_FALSE(FindFirstEntry("ABC.*", 0, entry));
  ASSERT_TRUE(FindFirstEntry("ABC.*", AttributeBit(FileAttribute::Directory), entry));
  EXPECT_TRUE(entry.attribute & AttributeBit(FileAttribute::Directory));
  EXPECT_FALSE(FindFirstEntry("NOPE.*", AttributeBit(FileAttribute::Directory), entry));
  EXPECT_FALSE(FindFirstEntry(".*", 0, entry));  // hidden files need the Hidden attribute
  EXPECT_TRUE(FindFirstEntry("D:\\ROSTER.SH", 0, entry));
}

// "GAMES" takes its spelling from disk, and from the first missing component on the typed text
// stays. A missing file therefore still gives a result, with exists false; an unmapped drive gives
// none.
TEST(Drives, ResolveKeepsMissingComponentsAsTyped) {
  StartDirectory start;
  std::filesystem::create_directories(start / "Games");
  const auto r = krs::ResolveDosPath("D:\\GAMES\\New\\File.TXT");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->host, (start / "Games" / "New" / "File.TXT").string());
  EXPECT_FALSE(r->exists);
  EXPECT_FALSE(krs::ResolveDosPath("Q:\\x"));
}

}  // namespace
