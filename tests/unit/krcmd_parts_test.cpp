// krcmd's parts in process, without starting krcmd: the batch file class over lines in memory,
// the interpreter's CALL nesting, the command table against the manual and the README, and
// the start of a child.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "krcmd/child.h"
#include "krcmd/commands.h"
#include "krcmd/interpreter.h"
#include "tests/support/support.h"

namespace {

using krcmd::BatchFile;
using krcmd::Io;

class Lines : public krcmd::BatchLineReader {
 public:
  explicit Lines(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  bool Next(std::string& line) override {
    if (next_ >= lines_.size()) return false;
    line = lines_[next_++];
    return true;
  }
  void Rewind() override { next_ = 0; }

 private:
  std::vector<std::string> lines_;
  std::size_t next_ = 0;
};

// Reads a batch file to its end as the interpreter does, standing in for the commands that
// steer it: "goto L", "shift", and "for A;B;..." queueing A, B, ... as FOR queues its
// commands. Gives every other line it hands out, and "no label" for a GOTO that failed.
std::vector<std::string> Drive(const std::vector<std::string>& lines,
                               const std::vector<std::string>& params) {
  BatchFile batch(std::make_unique<Lines>(lines), params, Io{}, true);
  std::vector<std::string> out;
  std::string line;
  Io io;
  while (out.size() < 100 && batch.Next(line, io)) {
    if (line.starts_with("goto ")) {
      if (!batch.Goto(line.substr(5))) return out.push_back("no label"), out;
    } else if (line == "shift") {
      batch.Shift();
    } else if (line.starts_with("for ")) {
      std::istringstream set(line.substr(4));
      for (std::string command; std::getline(set, command, ';');) batch.Queue(command, io);
    } else {
      out.push_back(line);
    }
  }
  return out;
}

TEST(BatchFile, GotoShiftAndQueuedLines) {
  const std::vector<std::string> eleven = {"B", "1", "2", "3", "4",  "5",
                                           "6", "7", "8", "9", "10", "11"};
  struct Case {
    std::string what;
    std::vector<std::string> lines, params, out;
  };
  const Case cases[] = {
      {"forward, any case, a label ends at a blank",
       {"a", "goto Skip", "b", ":SKIP not part of it", "c"},
       {"B"},
       {"a", "c"}},
      {"backward, searched from the top",
       {"goto two", ":one", "1", "goto end", ":two", "2", "goto one", ":end"},
       {"B"},
       {"2", "1"}},
      {"the label from a parameter",
       {"goto %1", ":one", "one", ":two", "two"},
       {"B", "two"},
       {"two"}},
      {"a label after blanks, ended by =", {"goto end", "no", "  :end=x", "yes"}, {"B"}, {"yes"}},
      {"no such label", {"a", "goto nowhere", "b"}, {"B"}, {"a", "no label"}},
      {"an empty label is no label", {"a", "goto ", "b"}, {"B"}, {"a", "no label"}},
      {"SHIFT brings %10 and %11 into view",
       {"%0 %9", "shift", "shift", "%0 %9 %1"},
       eleven,
       {"B 9", "2 11 3"}},
      {"shifted past the last parameter",
       {"shift", "shift", "shift", "[%0%1]"},
       {"B", "1"},
       {"[]"}},
      {"queued lines come first, already expanded",
       {"for %%1;%1", "after %1"},
       {"B", "one"},
       {"%1", "one", "after one"}},
      {"GOTO drops what FOR queued",
       {"for x;goto end;y", "skipped", ":end", "last"},
       {"B"},
       {"x", "last"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Drive(c.lines, c.params), c.out) << c.what;
}

// The interpreter's batch stack, run in process with its output to memory.
class Nesting : public ::testing::Test {
 protected:
  std::string Run(const std::string& line) {
    Io io;
    io.out_file = std::make_shared<krs::Fd>(::memfd_create("out", 0));
    io.out = io.out_file->get();
    krcmd::Interpreter shell;
    shell.Execute(line, io);
    shell.RunBatches(0);
    std::string text(1 << 16, '\0');
    const ssize_t n = ::pread(io.out, text.data(), text.size(), 0);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
  }
  void Batch(const std::string& name, const std::string& text) {
    krtest::WriteFile(start / name, "@echo off\r\n" + text);
  }
  krtest::StartDirectory start;
};

TEST_F(Nesting, CallNestsAPlainNameHandsOver) {
  Batch("outer.bat", "echo outer %1\r\ncall inner x y\r\necho back %1\r\n");
  Batch("inner.bat", "echo inner %0 %1 %2\r\n");
  Batch("hand.bat", "inner z\r\necho not reached\r\n");
  Batch("twice.bat", "call outer 1\r\ncall hand\r\necho end\r\n");
  EXPECT_EQ(Run("outer A"), "outer A\r\ninner inner x y\r\nback A\r\n");
  EXPECT_EQ(Run("hand"), "inner inner z \r\n");
  EXPECT_EQ(Run("twice"), "outer 1\r\ninner inner x y\r\nback 1\r\ninner inner z \r\nend\r\n");
}

// A batch file that calls itself without end is stopped at 256 levels, and none of them
// goes on.
TEST_F(Nesting, EndlessCallsStopAtTheirDepth) {
  Batch("loop.bat", "echo level\r\ncall loop\r\necho unwound\r\n");
  std::string want;
  for (int i = 0; i < 256; ++i) want += "level\r\n";
  EXPECT_EQ(Run("loop"), want + "Insufficient memory\r\n");
}

// No hidden limit on a name's length: a built-in of seven letters is found, in any case.
TEST(CommandTable, FindsEveryNameWhateverItsLengthAndCase) {
  const krcmd::Command table[] = {{"VERSION", nullptr, "Shows the version."}};
  EXPECT_EQ(krcmd::FindCommand("version", table), &table[0]);
  EXPECT_EQ(krcmd::FindCommand("VERSIO", table), nullptr);
  EXPECT_EQ(krcmd::FindCommand("VERSIONS", table), nullptr);
  for (const auto& row : krcmd::Commands()) {
    std::string lower(row.name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(krcmd::FindCommand(lower), &row) << row.name;
  }
}

std::string Source(const std::string& name) {
  return krtest::ReadFile(std::string(SOURCE_DIR) + "/" + name);
}

// krcmd(1) has one entry for each row, its tag line starting with the name, its first line
// the row's synopsis; README.md names them all in its sentence on the built-in commands.
TEST(CommandTable, TheManualAndTheReadmeListExactlyTheTable) {
  std::map<std::string, std::string> table;
  for (const auto& row : krcmd::Commands()) table[std::string(row.name)] = row.synopsis;

  const std::string manual = Source("docs/krcmd.1");
  const std::size_t from = manual.find(".SH COMMANDS\n");
  ASSERT_NE(from, std::string::npos);
  std::istringstream section(manual.substr(from, manual.find("\n.SH ", from + 1) - from));
  std::map<std::string, std::string> listed;
  for (std::string line; std::getline(section, line);) {
    if (line != ".TP") continue;
    std::string tag, synopsis;
    std::getline(section, tag);
    std::getline(section, synopsis);
    std::smatch name;
    ASSERT_TRUE(std::regex_search(tag, name, std::regex("^\\.BR? ([A-Z]+)"))) << tag;
    EXPECT_TRUE(listed.emplace(name[1], synopsis).second) << name[1] << " listed twice";
  }
  EXPECT_EQ(listed, table);

  const std::string readme = Source("README.md");
  const std::size_t start = readme.find("built-in commands");
  ASSERT_NE(start, std::string::npos);
  const std::string sentence = readme.substr(start, readme.find('.', start) - start);
  std::set<std::string> named;
  const std::regex quoted("`([^`]+)`");
  for (std::sregex_iterator i(sentence.begin(), sentence.end(), quoted), end; i != end; ++i)
    named.insert((*i)[1]);
  std::set<std::string> names;
  for (const auto& [name, synopsis] : table) names.insert(name);
  EXPECT_EQ(named, names);
}

// The child waits with its program until the interpreter has been told its pid (krcmd tells
// the shell about an emulator's window before the emulator opens it).
TEST(RunChild, StartsTheProgramOnceItsPidHasBeenTold) {
  const krtest::TempDir dir;
  const std::filesystem::path started = dir / "started";
  krcmd::ChildStart start;
  start.argv = {"/bin/sh", "-c", "echo > '" + started.string() + "'"};
  std::vector<std::pair<bool, bool>> calls;  // a pid given, the program started
  start.running = [&](pid_t pid) {
    if (pid != 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    calls.emplace_back(pid != 0, std::filesystem::exists(started));
  };
  const auto end = krcmd::RunChild(start);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, 0);
  EXPECT_EQ(calls, (std::vector<std::pair<bool, bool>>{{true, false}, {false, true}}));
}

}  // namespace
