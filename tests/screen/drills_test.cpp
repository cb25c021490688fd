// Failure drills: what the user sees when the machine works against the shell, and that no
// list file is lost or corrupted.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "services/drives.h"
#include "tests/screen/screen_support.h"

namespace {

using krtest::Cells;
using krtest::GameLine;
using krtest::ModuleLine;
using krtest::ReadFile;
using krtest::Screen;
using krtest::Shell;
using krtest::TextScreenShows;

const std::string kGames =
    GameLine("Stored game", " 3", "\\", "1 ", '1') + krtest::EmptyGameLines(9);

// The stored games, and one program in use in slot 0 in the start directory.
std::string OneProgram(const Shell& shell, const std::string& name, const std::string& prog) {
  krtest::WriteFile(shell.start / "krgame.dat", kGames);
  const std::string programs =
      ModuleLine(name, " 3", "\\", prog, "", '1') + krtest::EmptyModuleLines(14);
  krtest::WriteFile(shell.start / "krprog.dat", programs);
  return programs;
}

// Runs `drill` in a child process that has no right to write the start directory once it is
// made read-only (root drops to nobody, since root may write anywhere); its exit code counts
// the failed checks. nobody runs a copy of krcmd: the build's may lie in a home directory of
// mode 0700, as root's is.
int Unprivileged(const std::filesystem::path& dir, const std::function<int()>& drill) {
  namespace fs = std::filesystem;
  const krtest::TempDir bin;
  fs::permissions(bin.path(), fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::add);
  fs::copy_file(KRCMD_PATH, bin / "krcmd");
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0) {
      for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        (void)::lchown(entry.path().c_str(), 65534, 65534);
      }
      (void)::chown(dir.c_str(), 65534, 65534);
      (void)::setenv("COMSPEC", (bin / "krcmd").c_str(), 1);
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
    }
    ::_exit(drill());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST(Drills, AStartDirectoryThatBecomesReadOnly) {
  Shell shell;
  krtest::WriteFile(shell.start / "krgame.dat", kGames);
  ::chmod(shell.start.dir.path().c_str(), 0755);
  const int failures = Unprivileged(shell.start.dir.path(), [&] {
    int failed = 0;
    auto check = [&](bool ok, const char* what) {
      if (!ok) {
        (void)std::fprintf(stderr, "drill check failed: %s\n", what);
        ++failed;
      }
    };
    auto& script = shell.script;
    // The list setup opens while the directory can be written; then it and its files become
    // read-only.
    script.Press(350, 100).Press(130, 70).Press(30, 100).Type("Changed\rd\r2\r");
    script.Then([&] {
      for (const char* name : {"krgame.dat", "krdrive.dat"})
        ::chmod((shell.start / name).c_str(), 0444);
      ::chmod(shell.start.dir.path().c_str(), 0555);
    });
    script.Press(480, 70).Key('y').Then([&] {
      check(Cells(8, 26, 48) == " krgame.dat is read-only: not saved, press a key",
            "the failed save is reported");
    });
    script.Key(' ').Press(480, 70).Then(
        [&] { check(Cells(8, 6, 7) == "Changed", "the edit kept in memory"); });
    // A new visit cannot capture the directory: the list setup says so and does not open.
    script.Press(350, 100).Press(130, 70).Then(
        [&] { check(Screen() == "setup" && Cells(3, 6, 3) != " 0 ", "the list is not shown"); });
    script.Press(480, 70);
    check(KRShell() == 0, "exit status 0");
    check(shell.script.failure().empty(), "the script ran");
    return failed;
  });
  ::chmod(shell.start.dir.path().c_str(), 0755);
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(ReadFile(shell.start / "krgame.dat"), kGames);
}

TEST(Drills, AListFileReplacedByADirectory) {
  Shell shell;
  std::filesystem::create_directories(shell.start / "krgame.dat" / "inside");
  auto& script = shell.script;
  script.Then([] { EXPECT_EQ(Cells(8, 6, 20), std::string(20, ' ')); });  // an empty list
  script.Press(350, 100).Press(130, 70).Press(30, 100).Type("New\rd\r2\r").Press(480, 70).Key('Y');
  script.Then(
      [] { EXPECT_EQ(Cells(8, 26, 53), " krgame.dat could not be read: not saved, press a key"); });
  script.Key(' ').Press(480, 70).Then([] { EXPECT_EQ(Cells(8, 6, 3), "New"); });
  shell.Run();
  EXPECT_TRUE(std::filesystem::is_directory(shell.start / "krgame.dat" / "inside"));
}

TEST(Drills, ComspecPointingNowhere) {
  Shell shell;
  const std::string programs = OneProgram(shell, "Any", "ANY");
  krtest::ScopedEnv comspec("COMSPEC", "D:\\NO\\SUCH.EXE");
  auto& script = shell.script;
  // The Setup menu is redrawn only once the user has seen why the list did not open.
  script.Press(350, 100).Press(130, 70).Then([] {
    EXPECT_EQ(Cells(15, 15, 51), " ERROR: Current directory could not be determined. ");
    EXPECT_EQ(Cells(15, 17, 26), " Called from: GameSetup   ");
    EXPECT_EQ(Cells(15, 19, 13), " Press a key ");
  });
  script.Key(' ').Then([] {
    EXPECT_EQ(Screen(), "setup");
    EXPECT_EQ(Cells(15, 15, 10), "          ");
  });
  script.Press(480, 70).Press(30, 100).Then([] {
    EXPECT_EQ(Screen(), "programs");
    EXPECT_EQ(Cells(12, 26, 50), " ERROR: Current directory could not be determined.");
  });
  script.Press(150, 70).Then([] { EXPECT_EQ(Screen(), "programs"); });  // nothing ran
  script.Press(480, 230).Then([] { EXPECT_EQ(Screen(), "main"); });
  shell.Run();
  EXPECT_EQ(ReadFile(shell.start / "krgame.dat"), kGames);
  EXPECT_EQ(ReadFile(shell.start / "krprog.dat"), programs);
}

TEST(Drills, AnInterpreterThatCrashes) {
  Shell shell;
  OneProgram(shell, "Any", "ANY");
  krtest::WriteFile(shell.start / "krdrive.dat", "D:\\STALE\\ANSWER\r\n");
  krtest::WriteScript(shell.start / "crash", "kill -SEGV $$\n");
  krtest::ScopedEnv comspec("COMSPEC", (shell.start / "crash").string());
  auto& script = shell.script;
  script.Press(30, 100).Press(150, 70).Then([] { EXPECT_EQ(Screen(), "programs"); });
  script.Press(480, 230).Then([] {
    EXPECT_EQ(Screen(), "main");
    EXPECT_EQ(krs::DosDirectory(3), "\\");  // never the stale capture
  });
  script.Press(350, 100).Press(130, 70).Then(
      [] { EXPECT_EQ(Cells(3, 6, 3), "   "); });  // not opened
  shell.Run();
  EXPECT_EQ(ReadFile(shell.start / "krgame.dat"), kGames);
}

TEST(Drills, AProgramThatPrintsWithoutEndUntilInterrupted) {
  Shell shell;
  OneProgram(shell, "Spam", "SPAM");
  krtest::WriteScript(shell.start / "spam.sh", "while :; do echo spam; done\n");
  auto& script = shell.script;
  script.Press(30, 100).Press(150, 70).WaitForText("spam").Key(
      krs::key::CtrlC);  // Ctrl+C goes to the program
  script.WaitForText("Press any key")
      .During([] { EXPECT_EQ(Screen(), "text"); })
      .Key(krs::key::Enter);
  script.Then([] { EXPECT_EQ(Screen(), "programs"); });
  shell.Run();
}

TEST(Drills, TheWindowClosedInTheMiddleOfAnEditor) {
  Shell shell;
  krtest::WriteFile(shell.start / "krgame.dat", kGames);
  shell.script.Press(350, 100).Press(130, 70).Press(30, 100).Type("Half typ").Break();
  shell.Run();
  EXPECT_EQ(shell.status, 0);
  EXPECT_FALSE(krs::InGraphicsMode());  // text mode restored
  EXPECT_EQ(ReadFile(shell.start / "krgame.dat"), kGames);
  for (const auto& entry : std::filesystem::directory_iterator(shell.start.dir.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("krgame.dat."));  // no temporary
  }
}

}  // namespace
