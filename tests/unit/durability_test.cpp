// A save is durable and takes its turn: the new content is flushed before the rename, and the
// directory that holds the list after it, so that a power loss cannot bring the old list back;
// two shells saving one list at once leave one's whole list or the other's. The calls are
// watched, failed and held up through the linker's --wrap of fsync, rename, write and flock.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "MOD/DataFile.h"
#include "tests/screen/screen_support.h"
#include "tests/support/support.h"

namespace {

std::vector<std::string>& Calls() {
  static std::vector<std::string> calls;
  return calls;
}

std::string Inode(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? std::to_string(st.st_ino) : "?";
}

// What the wrappers do besides the call itself. A writer in a child process tells the test
// where it stands through `report` and waits at its hold until the test writes to `resume`.
struct Seams {
  bool fail_directory_sync = false;
  int report = -1;
  int resume = -1;
  bool hold_at_file_sync = false;
  bool hold_at_file_write = false;
  bool tell_lock_wait = false;
};

Seams& Armed() {
  static Seams seams;
  return seams;
}

}  // namespace

extern "C" int __real_fsync(int fd);
extern "C" int __real_rename(const char* from, const char* to);
extern "C" ssize_t __real_write(int fd, const void* data, size_t size);
extern "C" int __real_flock(int fd, int operation);

namespace {

bool IsFile(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

void Hold(char where) {
  (void)__real_write(Armed().report, &where, 1);
  char go = 0;
  (void)::read(Armed().resume, &go, 1);
}

}  // namespace

extern "C" int __wrap_fsync(int fd) {
  struct stat st {};
  const bool dir = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  Calls().push_back(dir ? "fsync directory " + std::to_string(st.st_ino) : "fsync file");
  if (dir && Armed().fail_directory_sync) {
    errno = EIO;
    return -1;
  }
  if (!dir && Armed().hold_at_file_sync) {
    Armed().hold_at_file_sync = false;
    Hold('S');
  }
  return __real_fsync(fd);
}

extern "C" int __wrap_rename(const char* from, const char* to) {
  // Where the temporary lay: beside the file it replaces, so the rename stays in one directory.
  Calls().push_back("rename in " + Inode(std::filesystem::path(from).parent_path()) + " to " +
                    std::filesystem::path(to).filename().string());
  return __real_rename(from, to);
}

extern "C" ssize_t __wrap_write(int fd, const void* data, size_t size) {
  if (Armed().hold_at_file_write && IsFile(fd)) {
    Armed().hold_at_file_write = false;
    Hold('W');
  }
  return __real_write(fd, data, size);
}

extern "C" int __wrap_flock(int fd, int operation) {
  if (!Armed().tell_lock_wait || (operation & LOCK_NB) != 0) return __real_flock(fd, operation);
  if (__real_flock(fd, operation | LOCK_NB) == 0) return 0;
  if (errno != EWOULDBLOCK) return -1;
  const char waits = 'L';
  (void)__real_write(Armed().report, &waits, 1);
  return __real_flock(fd, operation);
}

namespace {

TEST(Durability, TheFileThenTheRenameThenItsDirectory) {
  krtest::StartDirectory start;
  krtest::TempDir other;
  GameList games;
  GameDataInit(games);
  Calls().clear();
  ASSERT_TRUE(GameDataSave(games));
  const std::string here = Inode(start.dir.path());
  EXPECT_EQ(Calls(), (std::vector<std::string>{"fsync file", "rename in " + here + " to krgame.dat",
                                               "fsync directory " + here}));

  // Through a link, the directory flushed is the target's.
  std::filesystem::create_directory(other / "lists");
  krtest::WriteFile(other / "lists" / "KRPROG.DAT", "");
  std::filesystem::create_symlink(other / "lists" / "KRPROG.DAT", start / "krprog.dat");
  ModuleList modules;
  ModuleDataInit(modules);
  Calls().clear();
  ASSERT_TRUE(ModuleDataSave(modules));
  const std::string there = Inode(other / "lists");
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{"fsync file", "rename in " + there + " to KRPROG.DAT",
                                      "fsync directory " + there}));
}

// The list is in its file once renamed: a directory that cannot be flushed after it is no
// failed save, but the prompt line says that the list may not last.
TEST(Durability, ADirectoryThatCannotBeFlushedIsSaidSo) {
  krtest::Shell shell;
  Armed().fail_directory_sync = true;
  shell.script.Press(350, 100).Press(130, 70).Press(480, 70).Key('y').Then([] {
    EXPECT_EQ(krtest::Cells(8, 26, 55), " krgame.dat written, not flushed to disk: press a key  ");
    EXPECT_EQ(LastSaveFailure(), SaveFailure::NotDurable);
  });
  shell.script.Key(krs::key::Enter).Then([] { EXPECT_EQ(krtest::Screen(), "setup"); });
  shell.Run();
  Armed().fail_directory_sync = false;
  EXPECT_EQ(krtest::ReadFile(shell.start / "krgame.dat"), krtest::EmptyGameLines(10));
}

// One writer in a child process: the exit status is the save's result.
struct Writer {
  pid_t pid = -1;
  int report = -1;  // what it tells
  int resume = -1;  // lets it go on

  Writer(const GameList& list, Seams seams) {
    int up[2];
    int down[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(up[0]);
      ::close(down[1]);
      seams.report = up[1];
      seams.resume = down[0];
      Armed() = seams;
      ::_exit(GameDataSave(list) ? 0 : 1);
    }
    ::close(up[1]);
    ::close(down[0]);
    report = up[0];
    resume = down[1];
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() {
    ::close(report);
    ::close(resume);
  }
  char Told() const {
    char c = '?';  // it ended without a word
    return ::read(report, &c, 1) == 1 ? c : '?';
  }
  void Resume() const { (void)::write(resume, "g", 1); }
  int Status() const {
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

GameList Named(const std::string& name) {
  GameList list;
  list.fill(BlankGame());
  for (GameType& g : list) g.Name = Field<20>(name);
  return list;
}

std::string Saved(const GameList& list) {
  krtest::StartDirectory scratch;
  EXPECT_TRUE(GameDataSave(list));
  return krtest::ReadFile(scratch / "krgame.dat");
}

std::vector<std::string> Temporaries(const krtest::StartDirectory& start) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(start.dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("krgame.dat.")) names.push_back(name);
  }
  return names;
}

TEST(Durability, ATemporaryThatAKilledSaveLeftIsRemovedByTheNext) {
  const krtest::Deadline deadline;
  krtest::StartDirectory start;
  Writer killed(Named("Killed"), {.hold_at_file_sync = true});
  ASSERT_EQ(killed.Told(), 'S');
  EXPECT_EQ(Temporaries(start).size(), 1u);
  ::kill(killed.pid, SIGKILL);
  EXPECT_EQ(killed.Status(), -1);
  EXPECT_TRUE(GameDataSave(Named("Next")));
  EXPECT_EQ(Temporaries(start), std::vector<std::string>{});
  EXPECT_EQ(krtest::ReadFile(start / "krgame.dat"), Saved(Named("Next")));
}

// The interleaving that once emptied the list: the first save holds in its fsync with its
// temporary written while the second makes its own and is about to write it. Now the second
// waits for the first's end, and the file holds a whole list at every moment.
TEST(Durability, TwoShellsSavingAtOnceLeaveOneWholeList) {
  const krtest::Deadline deadline;
  const GameList first_list = Named("First shell");
  const GameList second_list = Named("Second shell");
  const std::string first_file = Saved(first_list);
  const std::string second_file = Saved(second_list);
  krtest::StartDirectory start;
  krtest::WriteFile(start / "krgame.dat", krtest::EmptyGameLines(10));

  const Writer first(first_list, {.hold_at_file_sync = true});
  ASSERT_EQ(first.Told(), 'S');
  const Writer second(second_list, {.hold_at_file_write = true, .tell_lock_wait = true});
  const char seen = second.Told();
  EXPECT_EQ(seen, 'L');  // it waits for the first save's lock
  first.Resume();
  EXPECT_EQ(first.Status(), 0);
  if (seen == 'L') {
    EXPECT_EQ(second.Told(), 'W');  // its turn came once the first save ended
  }
  EXPECT_EQ(krtest::ReadFile(start / "krgame.dat"), first_file);
  second.Resume();
  EXPECT_EQ(second.Status(), 0);
  EXPECT_EQ(krtest::ReadFile(start / "krgame.dat"), second_file);
  EXPECT_EQ(Temporaries(start), std::vector<std::string>{});
}

}  // namespace
