/*
 * Feeds known bytes to the input, parsing and output functions and checks the exact results,
 * failures included. The read and write calls take no handle, so they all work on the file opened
 * last; the fixture opens a fresh one for each input and closes it after each test. ReadOk reports
 * on the latest open or read, so it is asked before the next one. The parse functions need no file
 * and carry a position from call to call.
 */
#include "services/streams.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/support.h"

namespace {

using krtest::ReadFile;
using krtest::TempDir;
using krtest::WriteFile;

class StreamsTest : public ::testing::Test {
 protected:
  std::string Path() const { return (dir_ / "in.dat").string(); }
  // May be called repeatedly in one test: it rewrites the same file and opens it again, so reading
  // restarts at the first byte.
  void Open(const std::string& bytes) {
    WriteFile(Path(), bytes);
    OpenInputFile(Path());
  }
  // Runs before dir_ is destroyed, so the input is closed while its directory still exists.
  void TearDown() override { CloseInputFile(); }
  TempDir dir_;
};

TEST_F(StreamsTest, ReadCharJoinsCrLfAndGivesEndOfFile) {
  // The literal is split because "\x1ae" would be read as one hex escape. CR LF shrinks to the
  // single character 0x1e, while a lone CR or LF passes unchanged, so the 10 bytes give 9
  // characters and the tenth read is the end of file.
  Open(
      std::string("a\r\nb\rc\nd\x1a"
                  "e",
                  10));
  std::string got;
  for (int i = 0; i < 10; ++i) {
    char ch = 0;
    ReadChar(ch);
    got.push_back(ch);
  }
  EXPECT_EQ(got, std::string("a\x1e"
                             "b\rc\nd\x1a"
                             "e\x1a",
                             10));
  EXPECT_FALSE(ReadOk());  // past the end
}

TEST_F(StreamsTest, ReadOkFollowsEachRead) {
  Open("x\x1ay");
  char ch = 0;
  ReadChar(ch);
  EXPECT_TRUE(ReadOk());
  // A 0x1a byte in the data looks just like the end, ReadOk included, but reading can go on past
  // it to the 'y'.
  ReadChar(ch);
  EXPECT_EQ(ch, kEndOfFile);
  EXPECT_FALSE(ReadOk());
  ReadChar(ch);
  EXPECT_EQ(ch, 'y');
  EXPECT_TRUE(ReadOk());
}

TEST_F(StreamsTest, MissingFileAndDirectoryCannotBeOpened) {
  OpenInputFile((dir_ / "none").string());
  EXPECT_FALSE(ReadOk());
  OpenInputFile(dir_.path().string());
  EXPECT_FALSE(ReadOk());
  char ch = 0;
  ReadChar(ch);
  EXPECT_EQ(ch, kEndOfFile);
}

TEST_F(StreamsTest, ReadWordRules) {
  struct Case {
    std::string input;
    std::size_t size;
    std::string word;
    char next;  // what ReadChar gives after the word
  };
  const Case cases[] = {
      {"   12 x", 8, "12", 'x'},     // leading blanks skipped, the delimiter consumed
      {"ab\r\ncd", 8, "ab", 'c'},    // a line end ends the word and is consumed
      {"abcdef gh", 3, "abc", 'e'},  // full: one more character read and dropped
      {"", 4, "", kEndOfFile},       // the end gives an empty word
      {"a\tb", 4, "a", 'b'},         // a control character ends it
  };
  for (const auto& c : cases) {
    Open(c.input);
    std::array<char, 8> buf{};
    // The filler shows that the NULs checked below were written by ReadWord and were not there
    // before. A word that fills the span, such as "abc" in 3, gets no NUL.
    buf.fill('#');
    ReadWord(std::span<char>(buf.data(), c.size));
    EXPECT_EQ(std::string(buf.data(), c.word.size()), c.word) << c.input;
    for (std::size_t i = c.word.size(); i < c.size; ++i) EXPECT_EQ(buf[i], '\0') << c.input;
    char ch = 0;
    ReadChar(ch);
    EXPECT_EQ(ch, c.next) << c.input;
  }
}

TEST_F(StreamsTest, ReadCardinalAndReadInteger) {
  struct Case {
    std::string input;
    std::uint16_t cardinal;
    bool cardinal_ok;
    std::int16_t integer;  // starts as 99
    bool integer_ok;
  };
  // A failed read can still store something: "65536" leaves 6553, the value before the digit that
  // no longer fits, and "1x" leaves 1. A number outside the signed range, such as "32768", leaves
  // the integer at 99.
  const Case cases[] = {
      {" 7 ", 7, true, 7, true},         {"65535", 65535, true, 99, false},
      {"65536", 6553, false, 99, false}, {"-12", 0, false, -12, true},
      {"+7", 0, false, 7, true},         {"1x", 1, false, 1, false},
      {"x", 0, false, 99, false},        {"-32768", 0, false, -32768, true},
      {"32768", 32768, true, 99, false},
  };
  for (const auto& c : cases) {
    Open(c.input);
    std::uint16_t value = 1234;
    ReadCardinal(value);
    EXPECT_EQ(value, c.cardinal) << c.input;
    EXPECT_EQ(ReadOk(), c.cardinal_ok) << c.input;
    // ReadCardinal has consumed the input, so it is opened again for ReadInteger.
    Open(c.input);
    std::int16_t i = 99;
    ReadInteger(i);
    EXPECT_EQ(i, c.integer) << c.input;
    EXPECT_EQ(ReadOk(), c.integer_ok) << c.input;
  }
}

TEST(Parse, CardinalAndIntegerFromAPosition) {
  const std::string s = "ab123+45-";
  std::uint16_t pos = 2, value = 0;
  bool ok = false;
  ParseCardinal(std::span<const char>(s.data(), s.size()), pos, value, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(value, 123);
  EXPECT_EQ(pos, 5);
  std::int16_t i = 0;
  // Goes on at index 5, the '+', and reads up to index 8, where the lone '-' makes the last call
  // fail.
  ParseInteger(std::span<const char>(s.data(), s.size()), pos, i, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(i, 45);
  std::int16_t untouched = 5;
  ParseInteger(std::span<const char>(s.data(), s.size()), pos, untouched, ok);
  EXPECT_FALSE(ok);  // a sign without digits
  EXPECT_EQ(untouched, 5);
}

TEST(Output, WritesAFileOnlyWhenClosedAndKeepsTheOldOneOnFailure) {
  TempDir dir;
  const auto path = (dir / "list.dat").string();
  WriteFile(path, "old");
  ASSERT_TRUE(CreateOutputFile(path));
  WriteText("abc");
  WriteChar(kLineEnd);
  WriteInteger(7, 3);
  // The width is a minimum: 7 in 3 places gets two blanks before it, while 12345 in 2 is written
  // whole.
  WriteInteger(12345, 2);
  EXPECT_EQ(ReadFile(path), "old");  // nothing replaced before the close
  ASSERT_TRUE(CloseOutputFile());
  EXPECT_EQ(ReadFile(path), "abc\r\n  712345");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no temporary

  // A name taken by a directory, and a directory that cannot be written.
  std::filesystem::create_directory(dir / "taken");
  EXPECT_FALSE(CreateOutputFile((dir / "taken").string()));
  std::filesystem::create_directory(dir / "ro");
  WriteFile(dir / "ro" / "list.dat", "keep");
  ::chmod((dir / "ro").c_str(), 0555);
  // Root may write despite the 0555 mode, so the refusal is only expected for other users.
  if (::geteuid() != 0) {
    EXPECT_FALSE(CreateOutputFile((dir / "ro" / "list.dat").string()));
  }
  EXPECT_EQ(ReadFile(dir / "ro" / "list.dat"), "keep");
  ::chmod((dir / "ro").c_str(), 0755);
}

}  // namespace
