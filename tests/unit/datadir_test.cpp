#include "services/datadir.h"

#include <gtest/gtest.h>
#include <pwd.h>

#include <bitset>
#include <map>
#include <memory>
#include <vector>

#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;
using krtest::ScopedEnv;
using krtest::TempDir;

// Every drive variable cleared, then the given ones set, for the length of a test.
class DriveMap {
 public:
  explicit DriveMap(const std::map<char, std::string>& drives) {
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      const auto it = drives.find(letter);
      vars_.push_back(std::make_unique<ScopedEnv>(
          std::string("KRSHELL_DRIVE_") + letter,
          it == drives.end() ? std::nullopt : std::optional<std::string>(it->second)));
    }
  }

 private:
  std::vector<std::unique_ptr<ScopedEnv>> vars_;
};

std::string Env(const std::string& name) {
  const char* value = ::getenv(name.c_str());
  return value ? value : "(unset)";
}

// The data directory and the configuration file, by the XDG base directory rules.
TEST(DataDirectory, FollowsXdgDataHomeElseTheHomeDirectory) {
  const std::string home = ::getpwuid(::getuid())->pw_dir;
  struct Case {
    std::optional<std::string> xdg, home;
    std::string data, config;  // under XDG_DATA_HOME and XDG_CONFIG_HOME alike
  } cases[] = {
      {"/x/data", "/h", "/x/data/krshell", "/x/data/krshell/krshell.conf"},
      {"relative/data", "/h", "/h/.local/share/krshell", "/h/.config/krshell/krshell.conf"},
      {"", "/h", "/h/.local/share/krshell", "/h/.config/krshell/krshell.conf"},
      {std::nullopt, "/h", "/h/.local/share/krshell", "/h/.config/krshell/krshell.conf"},
      {std::nullopt, "relative", home + "/.local/share/krshell",  // the password entry's
       home + "/.config/krshell/krshell.conf"},
      {std::nullopt, std::nullopt, home + "/.local/share/krshell",
       home + "/.config/krshell/krshell.conf"},
  };
  for (const auto& c : cases) {
    ScopedEnv data("XDG_DATA_HOME", c.xdg);
    ScopedEnv config("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv h("HOME", c.home);
    EXPECT_EQ(krs::DataDirectory(), c.data) << c.xdg.value_or("(unset)");
    EXPECT_EQ(krs::ConfigurationPath(), c.config) << c.xdg.value_or("(unset)");
  }
}

// The data directory is made and entered, and mapped to the first free drive from D: unless a
// drive has it as its root already; that drive is current and the directory its root. A letter
// the configuration file names is not free, even when its line mapped nothing.
TEST(DataDirectory, IsMadeEnteredAndMappedAsADrive) {
  struct Case {
    const char* what;
    std::map<char, std::string> drives;  // "data", "other" or "missing"
    std::string reserved;                // the letters the configuration file names
    char expected;
  } cases[] = {
      {"nothing mapped", {}, "", 'D'},
      {"D: taken", {{'D', "other"}}, "", 'E'},
      {"D: mapped to a missing directory still counts", {{'D', "missing"}}, "", 'E'},
      {"C: moved elsewhere", {{'C', "other"}}, "", 'D'},
      {"a drive has it already", {{'D', "other"}, {'F', "data"}}, "", 'F'},
      {"D: named by the file, its line mapping nothing", {}, "D", 'E'},
      {"D: and E: named, E: mapped", {{'E', "other"}}, "DE", 'F'},
      {"named letters after a free one", {}, "EF", 'D'},
      {"a named letter that has it already", {{'D', "data"}}, "D", 'D'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::bitset<krs::kDrives> reserved;
    for (const char letter : c.reserved) reserved.set(static_cast<std::size_t>(letter - 'A'));
    krs::ReserveDriveLetters(reserved);
    TempDir tmp;
    const fs::path data = tmp / "xdg" / "krshell";
    fs::create_directories(tmp / "other");
    std::map<char, std::string> drives;
    for (const auto& [letter, what] : c.drives) {
      if (what == "data") fs::create_directories(data);
      drives[letter] = what == "data" ? data.string() : (tmp / what).string();
    }
    DriveMap map(drives);
    ScopedEnv xdg("XDG_DATA_HOME", (tmp / "xdg").string());
    ScopedEnv current("KRSHELL_CURRENT", "C");
    krtest::InDirectory back(tmp.path());

    std::string error;
    ASSERT_TRUE(krs::EnterDataDirectory(error)) << error;
    EXPECT_EQ(fs::current_path(), data);
    if (!drives.contains(c.expected)) {  // made by the shell: private, as the XDG rules ask
      EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_all);
    }
    EXPECT_EQ(CurrentDrive(), c.expected - 'A');
    EXPECT_EQ(krs::DosDirectory(CurrentDrive()), "\\");
    // Exported, so that the interpreter and the programs see the same map.
    EXPECT_EQ(fs::path(Env(std::string("KRSHELL_DRIVE_") + c.expected)), data);
    EXPECT_EQ(Env("KRSHELL_CURRENT"), std::string(1, c.expected));
    for (char letter = 'A'; letter <= 'Z'; ++letter) {  // nothing else is mapped
      if (letter != c.expected && !drives.contains(letter)) {
        EXPECT_EQ(Env(std::string("KRSHELL_DRIVE_") + letter), "(unset)") << letter;
      }
    }
  }
}

TEST(DataDirectory, ThatCannotBeMadeIsNamedAndNothingChanges) {
  TempDir tmp;
  krtest::WriteFile(tmp / "file", "");
  DriveMap map({});
  ScopedEnv xdg("XDG_DATA_HOME", (tmp / "file").string());
  krtest::InDirectory back(tmp.path());

  std::string error;
  EXPECT_FALSE(krs::EnterDataDirectory(error));
  EXPECT_NE(error.find((tmp / "file" / "krshell").string()), std::string::npos) << error;
  EXPECT_NE(error.find("Not a directory"), std::string::npos) << error;
  EXPECT_EQ(fs::current_path(), tmp.path());
  EXPECT_EQ(Env("KRSHELL_DRIVE_D"), "(unset)");
}

}  // namespace
