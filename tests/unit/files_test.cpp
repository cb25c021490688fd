// The list files in every state a user's directory may hold them in, against what a load and a
// save make of them; and the scratch file that the interpreter writes for GetDir.
#include "services/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "MOD/DataFile.h"
#include "krcmd/interpreter.h"
#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;
using krtest::GameLine;
using krtest::ReadFile;
using krtest::S;
using krtest::StartDirectory;
using krtest::WriteFile;

// Ten records in file form: one filled in, nine blank. The load check looks for this name in
// record 0, so a list that came from any other file shows at once.
const std::string kStored = GameLine("Stored", " 3", "\\", "1 ", '1') + krtest::EmptyGameLines(9);

// Loads the list from the current directory, so a start directory must stand first. Record 0 stays
// as loaded, to show what the load made of the file; record 1 becomes a copy of it with a name of
// twenty N's, the change that a successful save must bring to disk.
GameList Edited() {
  GameList games;
  GameDataInit(games);
  games[1] = games[0];
  games[1].Name.fill('N');
  return games;
}

// What kStored must look like after Edited and a save. A line takes 72 bytes with its line end, so
// record 1 lies at bytes 72 to 143 and the other nine lines stay byte for byte. It is built from
// kStored, which therefore has to be defined above it.
const std::string kEdited = [] {
  std::string lines = kStored;
  lines.replace(72, 72, GameLine(std::string(20, 'N'), " 3", "\\", "1 ", '1'));
  return lines;
}();

// Looks at the name itself without following a link, so a link to nothing counts as existing. An
// error reads as absent instead of throwing.
bool Exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Names in the start directory other than the list files' own.
std::vector<std::string> Others(const StartDirectory& start, const std::set<std::string>& known) {
  // Reports what is there beyond the known names, not what is missing from them: a row that needs
  // a file to survive has to test that in its own check.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(start.dir.path())) {
    const std::string name = e.path().filename().string();
    if (!known.contains(name)) names.push_back(name);
  }
  return names;
}

// A user other than the one running the tests, to own a link.
unsigned NobodyElse() {
  // The id must differ from the running user's: 65534 normally, 65533 if the tests themselves run
  // as 65534.
  return ::geteuid() == 65534 ? 65533 : 65534;
}

// List means that record 0 came in with the stored name, Empty that it is blank, be it for want of
// a file or because the file could not be read.
enum class Load { List, Empty };

// One row of the table. The loop runs make, then a load, an edit and a save, and then check, in a
// fresh start directory.
struct State {
  std::string name;
  std::function<void(const StartDirectory&)> make;
  Load load;
  // None stands for a save that returns true; with any other value the save must return false and
  // LastSaveFailure must give this reason.
  SaveFailure save;
  // What must hold after the save; the start directory must hold nothing but `names`.
  std::function<void(const StartDirectory&)> check;
  std::set<std::string> names = {"krgame.dat"};
};

TEST(ListFiles, EachStateLoadsAndSavesAsTheUserExpects) {
  const fs::path elsewhere = krtest::TempDir().path();  // removed: for links to nothing
  krtest::TempDir other;
  // Both paths lie outside the start directory and are shared by the rows, so the loop clears them
  // before each row's make.
  const auto victim = other / "victim.txt";
  const auto target = other / "lists" / "krgame.dat";
  // Declared outside the rows because the lock must last from one row's make, through the save, to
  // its check.
  std::optional<krs::Fd> held;  // another save's lock on its temporary
  const State states[] = {
      {"missing", [](auto&) {}, Load::Empty, SaveFailure::None,
       [](const StartDirectory& s) {
         // A new file has no earlier mode to take over; without the owner's write bit the next
         // save would find it read-only.
         EXPECT_EQ(fs::status(s / "krgame.dat").permissions() & fs::perms::owner_write,
                   fs::perms::owner_write);
       }},
      {"upper case, as a DOS PC wrote it",
       [](const StartDirectory& s) { WriteFile(s / "KRGAME.DAT", kStored); },
       Load::List,
       SaveFailure::None,
       [](const StartDirectory& s) { EXPECT_EQ(ReadFile(s / "KRGAME.DAT"), kEdited); },
       {"KRGAME.DAT"}},
      {"mixed case",
       [](const StartDirectory& s) { WriteFile(s / "KrGame.Dat", kStored); },
       Load::List,
       SaveFailure::None,
       [](const StartDirectory& s) { EXPECT_EQ(ReadFile(s / "KrGame.Dat"), kEdited); },
       {"KrGame.Dat"}},
      {"two names that differ in case: the lower-case one wins",
       [](const StartDirectory& s) {
         WriteFile(s / "KRGAME.DAT", "the other one");
         WriteFile(s / "krgame.dat", kStored);
       },
       Load::List,
       SaveFailure::None,
       [](const StartDirectory& s) {
         EXPECT_EQ(ReadFile(s / "krgame.dat"), kEdited);
         EXPECT_EQ(ReadFile(s / "KRGAME.DAT"), "the other one");
       },
       {"krgame.dat", "KRGAME.DAT"}},
      {"two other cases: the first by name",
       [](const StartDirectory& s) {
         // In byte order the capital R (0x52) comes before the small r (0x72), so KRGAME.DAT is
         // first. The order in which the directory lists its entries must not decide.
         WriteFile(s / "Krgame.dat", "the other one");
         WriteFile(s / "KRGAME.DAT", kStored);
       },
       Load::List,
       SaveFailure::None,
       [](const StartDirectory& s) {
         EXPECT_EQ(ReadFile(s / "KRGAME.DAT"), kEdited);
         EXPECT_EQ(ReadFile(s / "Krgame.dat"), "the other one");
       },
       {"KRGAME.DAT", "Krgame.dat"}},
      {"read-only",
       [](const StartDirectory& s) {
         WriteFile(s / "krgame.dat", kStored);
         ::chmod((s / "krgame.dat").c_str(), 0444);
       },
       Load::List, SaveFailure::ReadOnly,
       [](const StartDirectory& s) {
         // A rename needs write permission on the directory, not on the file it replaces, so the
         // mode alone would not protect this list: the save has to refuse by itself.
         EXPECT_EQ(ReadFile(s / "krgame.dat"), kStored);
         EXPECT_EQ(fs::status(s / "krgame.dat").permissions(), fs::perms(0444));
       }},
      {"keeps its mode and its owner",
       [](const StartDirectory& s) {
         WriteFile(s / "krgame.dat", kStored);
         ::chmod((s / "krgame.dat").c_str(), 0640);
         (void)::chown((s / "krgame.dat").c_str(), 65534, 65534);  // taken as root only
       },
       Load::List, SaveFailure::None,
       [](const StartDirectory& s) {
         // The save puts a new file in the old one's place, so mode and owner last only if they
         // are carried over to it. An ordinary user's chown in make fails, which leaves the file
         // with the running user.
         struct stat st {};
         ASSERT_EQ(::stat((s / "krgame.dat").c_str(), &st), 0);
         EXPECT_EQ(st.st_mode & 07777, 0640u);
         EXPECT_EQ(st.st_uid, ::geteuid() == 0 ? 65534u : ::geteuid());
       }},
      {"a link: stays a link, its target replaced",
       [&](const StartDirectory& s) {
         fs::create_directories(target.parent_path());
         WriteFile(target, kStored);
         fs::create_symlink(target, s / "krgame.dat");
       },
       Load::List, SaveFailure::None,
       [&](const StartDirectory& s) {
         EXPECT_EQ(fs::read_symlink(s / "krgame.dat"), target);
         EXPECT_EQ(ReadFile(target), kEdited);
         // The temporary is made beside the target, where the loop's search of the start directory
         // does not look; one entry here means that none was left.
         EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), {}), 1);
       }},
      // The tests run as root: a link of nobody's is someone else's.
      {"someone else's link: not followed, whatever it leads to",
       [&](const StartDirectory& s) {
         WriteFile(victim, kStored);
         fs::create_symlink(victim, s / "krgame.dat");
         // lchown changes the link; chown would follow it and give away the victim instead. The
         // load still reads the list through such a link, and it is the save that must refuse.
         ASSERT_EQ(::lchown((s / "krgame.dat").c_str(), NobodyElse(), NobodyElse()), 0);
       },
       Load::List, SaveFailure::Other,
       [&](const StartDirectory& s) {
         EXPECT_EQ(ReadFile(victim), kStored);
         EXPECT_EQ(fs::read_symlink(s / "krgame.dat"), victim);
       }},
      {"the user's link to someone else's link",
       [&](const StartDirectory& s) {
         WriteFile(victim, kStored);
         fs::create_directories(target.parent_path());
         // The chain is krgame.dat, the user's own, to target, someone else's, to the victim. A
         // check of the first link's owner alone would let the save through.
         fs::create_symlink(victim, target);
         ASSERT_EQ(::lchown(target.c_str(), NobodyElse(), NobodyElse()), 0);
         fs::create_symlink(target, s / "krgame.dat");
       },
       Load::List, SaveFailure::Other,
       [&](const StartDirectory&) {
         EXPECT_EQ(ReadFile(victim), kStored);
         EXPECT_TRUE(fs::is_symlink(target));
       }},
      {"the user's links, one relative, to the list",
       [&](const StartDirectory& s) {
         fs::create_directories(target.parent_path());
         WriteFile(target.parent_path() / "real.dat", kStored);
         // A relative link counts from the directory that holds it, here the target's, and not
         // from the start directory where the chain begins.
         fs::create_symlink("real.dat", target);
         fs::create_symlink(target, s / "krgame.dat");
       },
       Load::List, SaveFailure::None,
       [&](const StartDirectory& s) {
         EXPECT_EQ(ReadFile(target.parent_path() / "real.dat"), kEdited);
         EXPECT_EQ(fs::read_symlink(target), "real.dat");
         EXPECT_EQ(fs::read_symlink(s / "krgame.dat"), target);
       }},
      {"a link to a read-only file",
       [&](const StartDirectory& s) {
         WriteFile(victim, kStored);
         ::chmod(victim.c_str(), 0444);
         fs::create_symlink(victim, s / "krgame.dat");
       },
       Load::List, SaveFailure::ReadOnly,
       [&](const StartDirectory&) { EXPECT_EQ(ReadFile(victim), kStored); }},
      {"a link to nothing",
       [&](const StartDirectory& s) {
         fs::create_symlink(elsewhere / "krgame.dat", s / "krgame.dat");
       },
       Load::Empty, SaveFailure::Other,
       [&](const StartDirectory& s) { EXPECT_TRUE(fs::is_symlink(s / "krgame.dat")); }},
      {"unreadable: an I/O error",
       [](const StartDirectory& s) { fs::create_symlink("/proc/self/mem", s / "krgame.dat"); },
       Load::Empty, SaveFailure::Unreadable,
       [](const StartDirectory& s) {
         // Opening /proc/self/mem succeeds, but a read at its start fails because nothing is
         // mapped at address 0. That sets this row apart from a missing file, which also loads as
         // empty but may be saved.
         EXPECT_EQ(fs::read_symlink(s / "krgame.dat"), "/proc/self/mem");
       }},
      {"a directory",
       [](const StartDirectory& s) { fs::create_directories(s / "krgame.dat" / "inside"); },
       Load::Empty, SaveFailure::Unreadable,
       [](const StartDirectory& s) { EXPECT_TRUE(fs::is_directory(s / "krgame.dat" / "inside")); }},
      {"stale temporary: a file left by a killed save",
       [](const StartDirectory& s) {
         WriteFile(s / "krgame.dat", kStored);
         // Nobody holds a lock on this one, so the save may remove it; the row's default names
         // make the loop report it if it stays.
         WriteFile(s / "krgame.dat.save-Ab12Cd", "half a li");
       },
       Load::List, SaveFailure::None,
       [](const StartDirectory& s) { EXPECT_EQ(ReadFile(s / "krgame.dat"), kEdited); }},
      {"a temporary that a save in progress holds",
       [&](const StartDirectory& s) {
         WriteFile(s / "krgame.dat.save-InUse1", "theirs");
         held.emplace(::open((s / "krgame.dat.save-InUse1").c_str(), O_RDONLY | O_CLOEXEC));
         // A flock belongs to the open file, not to the process, so the save's own open of this
         // name meets the lock although both happen in this process.
         ASSERT_EQ(::flock(held->get(), LOCK_EX), 0);
       },
       Load::Empty,
       SaveFailure::None,
       [&](const StartDirectory& s) {
         EXPECT_EQ(ReadFile(s / "krgame.dat.save-InUse1"), "theirs");
         held.reset();
       },
       {"krgame.dat", "krgame.dat.save-InUse1"}},
      {"stale temporary: a file without permissions (only root can tell it is nobody's)",
       [](const StartDirectory& s) {
         // An ordinary user cannot open a file of mode 0 and so cannot try its lock, while root
         // opens it regardless. The expected names differ accordingly.
         WriteFile(s / "krgame.dat.save-NoPerm", "");
         ::chmod((s / "krgame.dat.save-NoPerm").c_str(), 0);
       },
       Load::Empty, SaveFailure::None, [](auto&) {},
       ::geteuid() == 0 ? std::set<std::string>{"krgame.dat"}
                        : std::set<std::string>{"krgame.dat", "krgame.dat.save-NoPerm"}},
      {"named like a temporary: a directory with content",
       [](const StartDirectory& s) {
         fs::create_directory(s / "krgame.dat.save-Dir123");
         WriteFile(s / "krgame.dat.save-Dir123" / "keep", "mine");
       },
       Load::Empty,
       SaveFailure::None,
       [](const StartDirectory& s) {
         EXPECT_EQ(ReadFile(s / "krgame.dat.save-Dir123" / "keep"), "mine");
       },
       {"krgame.dat", "krgame.dat.save-Dir123"}},
      {"named like a temporary: a link to someone's file",
       [&](const StartDirectory& s) {
         WriteFile(victim, "precious");
         // Neither the link's target nor its content may suffer when the save clears old
         // temporaries; the link itself is allowed to stay.
         fs::create_symlink(victim, s / "krgame.dat.save-Link12");
       },
       Load::Empty,
       SaveFailure::None,
       [&](const StartDirectory&) { EXPECT_EQ(ReadFile(victim), "precious"); },
       {"krgame.dat", "krgame.dat.save-Link12"}},
      {"named like a temporary: a FIFO",
       [](const StartDirectory& s) { ::mkfifo((s / "krgame.dat.save-Fifo12").c_str(), 0644); },
       Load::Empty,
       SaveFailure::None,
       [](auto&) {},
       {"krgame.dat", "krgame.dat.save-Fifo12"}},
      {"the fixed temporary name of earlier versions: maybe another shell's, left alone",
       [](const StartDirectory& s) { WriteFile(s / "krgame.dat.new", "theirs"); },
       Load::Empty,
       SaveFailure::None,
       [](const StartDirectory& s) { EXPECT_EQ(ReadFile(s / "krgame.dat.new"), "theirs"); },
       {"krgame.dat", "krgame.dat.new"}},
  };
  for (const auto& state : states) {
    SCOPED_TRACE(state.name);
    const krtest::Deadline deadline;
    fs::remove_all(other / "lists");
    fs::remove(victim);
    // Edited and GameDataSave are given no path and work in the directory that this sets up, so it
    // has to come before make and the load.
    StartDirectory start;
    state.make(start);
    GameList games = Edited();
    EXPECT_EQ(S(games[0].Name).substr(0, 6), state.load == Load::List ? "Stored" : "      ");
    EXPECT_EQ(GameDataSave(games), state.save == SaveFailure::None);
    // Read before anything else saves, since it speaks of the latest save.
    EXPECT_EQ(LastSaveFailure(), state.save);
    state.check(start);
    if (state.save == SaveFailure::None) {
      // A second load must find the edit by the same route as the first, through whatever case or
      // links the row set up.
      GameList again;
      GameDataInit(again);
      EXPECT_EQ(S(again[1].Name), std::string(20, 'N'));
    }
    for (const auto& name : Others(start, state.names)) ADD_FAILURE() << "left behind: " << name;
  }
}

// A list that could not be read is not saved over its file until a reload reads it.
TEST(ListFiles, AnUnreadableListIsSavedOnlyAfterItWasReadAgain) {
  StartDirectory start;
  fs::create_symlink("/proc/self/mem", start / "krgame.dat");
  GameList games;
  GameDataInit(games);
  // Removes the link and puts a good list in its place. The refusal below therefore rests on the
  // failed load being remembered, not on the file's present state.
  fs::remove(start / "krgame.dat");
  WriteFile(start / "krgame.dat", kStored);
  EXPECT_FALSE(GameDataSave(games));  // the list in memory is still the empty one
  EXPECT_EQ(ReadFile(start / "krgame.dat"), kStored);
  GameDataInit(games);
  games[1].Name.fill('N');
  games[1].Ready = false;
  EXPECT_TRUE(GameDataSave(games));

  // The same holds for the programs' list, apart from the games'.
  fs::create_directory(start / "krprog.dat");
  ModuleList modules;
  ModuleDataInit(modules);
  EXPECT_FALSE(ModuleDataSave(modules));
  EXPECT_EQ(LastSaveFailure(), SaveFailure::Unreadable);
  // The programs' list has just failed to load, yet the games' list still saves: each keeps its
  // own record of a failed load.
  EXPECT_TRUE(GameDataSave(games));
}

TEST(ListFiles, ProgramListFoundWhateverItsCase) {
  StartDirectory start;
  const std::string file =
      krtest::ModuleLine("Util", " 3", "\\T", "UTIL", "%D", '1') + krtest::EmptyModuleLines(14);
  WriteFile(start / "KRPROG.DAT", file);
  ModuleList modules;
  ModuleDataInit(modules);
  EXPECT_TRUE(modules[0].Ready);
  ASSERT_TRUE(ModuleDataSave(modules));
  // An unedited list must come back byte for byte, under the name it was found by.
  EXPECT_EQ(ReadFile(start / "KRPROG.DAT"), file);
  EXPECT_FALSE(Exists(start / "krprog.dat"));
}

// A FIFO under any of the names is a file that cannot be opened: loads, saves, the capture
// and krcmd's redirection all end at once.
TEST(ListFiles, FifosNeverBlock) {
  // An open that waits for a FIFO's other end would hang and never reach an assertion, hence the
  // deadline.
  const krtest::Deadline deadline;
  StartDirectory start;
  for (const char* name : {"krgame.dat", "krprog.dat", "krdrive.dat"}) {
    ASSERT_EQ(::mkfifo((start / name).c_str(), 0644), 0);
  }
  GameList games;
  GameDataInit(games);
  EXPECT_FALSE(games[0].Ready);
  ModuleList modules;
  ModuleDataInit(modules);
  EXPECT_FALSE(modules[0].Ready);
  EXPECT_FALSE(GameDataSave(games));
  EXPECT_EQ(LastSaveFailure(), SaveFailure::Unreadable);

  EXPECT_NE(krcmd::Execute("cd >krdrive.dat"), 0);
  // The other case must resolve to the same FIFO; otherwise the append would create a new
  // KRDRIVE.DAT and succeed.
  EXPECT_NE(krcmd::Execute("cd >>KRDRIVE.DAT"), 0);
  EXPECT_NE(krcmd::Execute("cd <krdrive.dat"), 0);
  DirType path;
  path.fill('#');
  EXPECT_FALSE(GetDir(path));
  // A failed GetDir leaves the caller's forty characters as they were.
  EXPECT_EQ(S(path), std::string(40, '#'));
  for (const char* name : {"krgame.dat", "krprog.dat", "krdrive.dat"}) {
    EXPECT_TRUE(fs::is_fifo(start / name)) << name;
  }
}

// One resolver for both sides: whatever case krdrive.dat has, the interpreter writes the file
// GetDir reads.
TEST(Scratch, KrcmdWritesTheFileGetDirReadsWhateverItsCase) {
  StartDirectory start;
  fs::create_directories(start / "Games");
  ASSERT_TRUE(ChangeDirectory("\\GAMES"));
  // Stale content in the current directory's file: GetDir would return \STALE if the interpreter
  // wrote its answer to a second file in lower case.
  WriteFile(start / "Games" / "KRDRIVE.DAT", "D:\\STALE\r\n");
  DirType path;
  ASSERT_TRUE(GetDir(path));
  // The file holds D:\Games and a line end; GetDir drops the drive and the line end and fills up
  // to 40 with NULs. The directory's case is the one on disk, not the one typed.
  EXPECT_EQ(S(path), krtest::Pad("\\Games", 40, '\0'));
  EXPECT_EQ(ReadFile(start / "Games" / "KRDRIVE.DAT"), "D:\\Games\r\n");
  EXPECT_FALSE(Exists(start / "Games" / "krdrive.dat"));

  EXPECT_EQ(krcmd::Execute("echo one>Games.txt"), 0);
  EXPECT_EQ(krcmd::Execute("echo two>>GAMES.TXT"), 0);
  EXPECT_EQ(ReadFile(start / "Games" / "Games.txt"), "one\r\ntwo\r\n");
  // ResolveFile gives the program the same file that the two redirections wrote under different
  // cases.
  EXPECT_EQ(krtest::ReadFile(*krs::ResolveFile("GAMES.TXT")), "one\r\ntwo\r\n");
}

TEST(Scratch, NeverWrittenThroughALink) {
  StartDirectory start;
  krtest::TempDir other;
  WriteFile(other / "victim.txt", "precious");
  fs::create_symlink(other / "victim.txt", start / "krdrive.dat");
  DirType path;
  ASSERT_TRUE(GetDir(path));
  EXPECT_EQ(S(path), krtest::Pad("\\", 40, '\0'));
  EXPECT_EQ(ReadFile(other / "victim.txt"), "precious");
  // The link gave way to a file of its own. symlink_status is needed here, as a plain status would
  // follow a surviving link and find the victim, a regular file too.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(start / "krdrive.dat")));
}

// krcmd's redirections still reach a device.
TEST(Scratch, RedirectionToADeviceStillWorks) {
  StartDirectory start;
  // A device is opened as it is, unlike the FIFOs, which redirection refuses. The two spellings
  // show that its path is also found whatever its case.
  EXPECT_EQ(krcmd::Execute("echo gone >C:\\DEV\\NULL"), 0);
  EXPECT_EQ(krcmd::Execute("cd <C:\\dev\\null"), 0);
}

}  // namespace
