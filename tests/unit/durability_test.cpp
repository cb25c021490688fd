// A save is durable: the new content is flushed before the rename, and the directory that
// holds the list after it, so that a power loss cannot bring the old list back. The calls are
// watched through the linker's --wrap of fsync and rename.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "MOD/DataFile.h"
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

}  // namespace

extern "C" int __real_fsync(int fd);
extern "C" int __real_rename(const char* from, const char* to);

extern "C" int __wrap_fsync(int fd) {
  struct stat st {};
  const bool dir = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  Calls().push_back(dir ? "fsync directory " + std::to_string(st.st_ino) : "fsync file");
  return __real_fsync(fd);
}

extern "C" int __wrap_rename(const char* from, const char* to) {
  // Where the temporary lay: beside the file it replaces, so the rename stays in one directory.
  Calls().push_back("rename in " + Inode(std::filesystem::path(from).parent_path()) + " to " +
                    std::filesystem::path(to).filename().string());
  return __real_rename(from, to);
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

}  // namespace
