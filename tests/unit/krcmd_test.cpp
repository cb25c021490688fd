// krcmd run for real, as the shell runs it: "krcmd /C <command>".
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>

#include "krcmd/interpreter.h"
#include "tests/support/support.h"

namespace {

using krtest::ReadFile;
using krtest::StartDirectory;
using krtest::WriteFile;

struct Outcome {
  int code;
  std::string output;
};

Outcome Krcmd(const std::string& command) {
  const std::string line = std::string(KRCMD_PATH) + " /C '" + command + "' 2>&1 </dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(line.c_str(), "r"), &::pclose);
  std::string out;
  std::array<char, 256> buf{};
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p.get())) out.append(buf.data(), n);
  const int status = ::pclose(p.release());
  return {WEXITSTATUS(status), out};
}

TEST(Krcmd, CdWritesTheDriveAndPathOverAnOldFile) {
  StartDirectory start;
  std::filesystem::create_directories(start / "Games");
  WriteFile(start / "Games" / "krdrive.dat", "something much longer than the answer\r\n");
  std::filesystem::current_path(start / "Games");
  EXPECT_EQ(Krcmd("cd >krdrive.dat").code, 0);
  EXPECT_EQ(ReadFile(start / "Games" / "krdrive.dat"), "D:\\Games\r\n");
  EXPECT_EQ(Krcmd("CD").output, "D:\\Games\r\n");
  EXPECT_EQ(Krcmd("echo one>>krdrive.dat").code, 0);
  EXPECT_EQ(ReadFile(start / "Games" / "krdrive.dat"), "D:\\Games\r\none\r\n");
}

TEST(Krcmd, RunsProgramsFoundCaseInsensitivelyWithTheirArguments) {
  StartDirectory start;
  std::filesystem::create_directories(start / "Games" / "Sector9");
  krtest::WriteScript(start / "Roster.sh",
                      "printf '%s|' \"$@\" > args.txt; pwd >> args.txt; exit 3\n");
  const Outcome run = Krcmd("ROSTER D:\\GAMES\\SECTOR9 \"two words\" 7");
  EXPECT_EQ(run.code, 3);
  EXPECT_EQ(ReadFile(start / "args.txt"), (start / "Games" / "Sector9").string() + "|two words|7|" +
                                              start.dir.path().string() + "\n");
}

TEST(Krcmd, ReportsWhatItCannotDo) {
  StartDirectory start;
  struct Case {
    std::string command;
    std::string message;
  };
  const Case cases[] = {
      {"nosuchprogram", "Bad command or file name"},
      {"echo x >Q:\\nowhere", "File creation error"},
      {"echo x >", "Syntax error"},
      {"echo \"open", "Missing closing quote"},
      {"cat <missing.txt", "File not found"},
      {"H:", "Invalid drive specification"},
  };
  for (const auto& c : cases) {
    const Outcome run = Krcmd(c.command);
    EXPECT_NE(run.code, 0) << c.command;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.command << ": " << run.output;
  }
}

TEST(Krcmd, BuiltinsAndInputRedirection) {
  StartDirectory start;
  WriteFile(start / "in.txt", "hello\n");
  EXPECT_EQ(Krcmd("exit 5").code, 5);
  EXPECT_EQ(Krcmd("echo a  b").output, "a b\r\n");
  EXPECT_EQ(Krcmd("cat <in.txt").output, "hello\n");
  EXPECT_EQ(Krcmd("pause").output, "Press any key to continue . . . \r\n");  // end of input
  const Outcome batch = [&] {
    WriteFile(start / "two.bat", "echo first\r\nexit 4\r\n");
    return Krcmd("TWO");
  }();
  EXPECT_EQ(batch.output, "first\r\n");
  EXPECT_EQ(batch.code, 4);
}

TEST(Krcmd, ParsesQuotesAndRedirections) {
  std::string error;
  const auto cmd = krcmd::Parse("prog \"a b\">out.txt <in.txt c\"d e\"f", error);
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->words, (std::vector<std::string>{"prog", "a b", "cd ef"}));
  EXPECT_EQ(cmd->output, "out.txt");
  EXPECT_EQ(cmd->input, "in.txt");
  EXPECT_FALSE(cmd->append);
  EXPECT_FALSE(krcmd::Parse("a > > b", error));
}

}  // namespace
