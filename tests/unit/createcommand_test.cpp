#include <gtest/gtest.h>

#include "MOD/RunMod.h"
#include "krcmd/interpreter.h"
#include "krcmd/quoting.h"
#include "services/command.h"
#include "services/textscreen.h"
#include "tests/support/script.h"
#include "tests/support/support.h"

namespace {

std::string Compose(const std::string& prog, const std::string& var, std::uint16_t drive,
                    const DirType& dir, const std::string& num) {
  ModuleType m;
  m.Prog = Field<8>(prog);
  m.Var = Field<20>(var);
  GameType g;
  g.Drive = drive;
  g.Dir = dir;
  g.Num = Field<2>(num);
  CommandType command;
  command.fill('#');
  std::uint16_t len = 0;
  CreateCommand(m, g, command, len);
  return std::string(command.data(), static_cast<std::size_t>(len) + 1);
}

TEST(CreateCommand, ExpandsTheTemplate) {
  const DirType sector = DirField("\\GAMES\\SECTOR9");
  const std::string blanks15(15, ' ');
  struct Case {
    std::string prog, var;
    std::uint16_t drive;
    DirType dir;
    std::string num, line;
  };
  const Case cases[] = {
      {"UTIL", "%D %P", 2, sector, "3 ", "UTIL C:\\GAMES\\SECTOR9 3" + blanks15},  // 38 characters
      {"UTIL", "%d %p", 2, sector, "3 ", "UTIL C:\\GAMES\\SECTOR9 3" + blanks15},
      {"UTIL", "%X", 2, sector, "3 ", "UTIL X" + std::string(18, ' ')},
      {"UTIL", "%%D", 0, sector, "3 ", "UTIL A:\\GAMES\\SECTOR9" + std::string(17, ' ')},
      {"UTIL", "-n%P", 2, sector, "11", "UTIL -n11" + std::string(16, ' ')},
      {"UTIL", "%D", 3, Field<40>(""), "3 ", "UTIL D:" + std::string(18, ' ')},
      {"UTIL", "%D", 3, DirField(""), "3 ", "UTIL D:" + std::string(18, ' ')},
      {"UTIL", "%D", 2, Field<40>("\\" + std::string(39, 'X')), "3 ",
       "UTIL C:\\" + std::string(39, 'X') + std::string(18, ' ')},
      {"UTIL", "", 2, sector, "3 ", "UTIL " + std::string(20, ' ')},
      {"", "x", 2, sector, "3 ", " x" + std::string(19, ' ')},
      {"UTIL", std::string(19, ' ') + "%", 2, sector, "3 ",
       "UTIL " + std::string(19, ' ')},  // last-position %
      {"UTIL", "%D", 2, DirField("\\MY GAMES"), "3 ",
       "UTIL \"C:\\MY GAMES\"" + std::string(18, ' ')},
      {"UTIL", "%D", 300, DirField("\\G"), "3 ", "UTIL ?:\\G" + std::string(18, ' ')},
      // No program name: a number in the command word, and the "\" after it, quoted.
      {"", "%P\\pp", 2, sector, "RD", " RD\"\\\"pp" + blanks15},
      // A stored entry's program field with an option (REPORT /X would be one character
      // more than the field holds): its blank splits, as it always did.
      {"REPRT /X", "%D %P", 2, sector, "3 ", "REPRT /X C:\\GAMES\\SECTOR9 3" + blanks15},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Compose(c.prog, c.var, c.drive, c.dir, c.num), c.line) << c.var;
  }
  EXPECT_EQ(Compose("UTIL", "%D %P", 2, sector, "3 ").size(), 38u);
}

TEST(CreateCommand, ALongLineStaysInsideTheBuffer) {
  const DirType full = Field<40>("\\" + std::string(39, 'Y'));
  const std::string line = Compose("ABCDEFGH", "%D%D%D%D%D%D%D%D%D%D", 2, full, "3 ");
  EXPECT_EQ(line.size(), 8u + 1u + 10u * 42u);
  // Every character escaped inside quotes: the longest line there is.
  // Drive 29 is "^", escaped too.
  const DirType quotes = Field<40>(std::string(40, '"'));
  EXPECT_EQ(Compose(std::string(8, '"'), "%D%D%D%D%D%D%D%D%D%D", 29, quotes, "3 ").size(),
            kCommandSize);
}

// The words krcmd reads from a composed line as the command service passes it (125
// characters), with the redirections it would open.
krcmd::CommandLine Parsed(const std::string& line) {
  std::string error;
  const auto cmd = krcmd::Parse(line.substr(0, krs::kMaxCommand), error);
  EXPECT_TRUE(cmd) << line << ": " << error;
  return cmd.value_or(krcmd::CommandLine{});
}

// Names that look like syntax stay names: whatever a game's directory, number or a program's
// name holds, krcmd reads the program and exactly the arguments the template asks for, and no
// redirection; plain names and DOS paths come out as they always did.
TEST(CreateCommand, NamesThatLookLikeSyntaxStayNames) {
  const std::string hostile[] = {"\\GAMES\\SECTOR9",
                                 "\\GAMES\\A>SHOW.SH",
                                 "\\x\" >VICTIM \"y",
                                 "\\A|B<C",
                                 "\\A B",
                                 "\\A^B",
                                 "\\END^",
                                 "\\Q\"",
                                 "\\100%1%%",
                                 "\\TAB\tX",
                                 "\\A;B=C,D",
                                 "\\\"\"\"",
                                 "\\NL\nX",
                                 "\\@ECHO",
                                 "\\:LABEL"};
  struct Template {
    std::string var;
    std::vector<std::string> (*words)(const std::string& d, const std::string& p);
  };
  const Template templates[] = {
      {"%D %P",
       [](const std::string& d, const std::string& p) {
         return std::vector<std::string>{d, p};
       }},
      {"\"%D\" %P",
       [](const std::string& d, const std::string& p) {
         return std::vector<std::string>{d, p};
       }},
      {"-d%D -p%P",
       [](const std::string& d, const std::string& p) {
         return std::vector<std::string>{"-d" + d, "-p" + p};
       }},
      {"%D\\SUB \"x %P\"",
       [](const std::string& d, const std::string& p) {
         return std::vector<std::string>{d + "\\SUB", "x " + p};
       }},
      {"\"^%P\" %D",  // the template's own escape before a value is a lone one
       [](const std::string& d, const std::string& p) {
         return std::vector<std::string>{"^" + p, d};
       }},
  };
  for (const auto& dir : hostile) {
    for (const auto& t : templates) {
      for (const std::string num : {"3 ", "11", ">x", "\" "}) {
        const std::string line = Compose("UTIL", t.var, 2, DirField(dir), num);
        const krcmd::CommandLine cmd = Parsed(line);
        std::string player = num;
        player.erase(std::remove(player.begin(), player.end(), ' '), player.end());
        std::vector<std::string> want = {"UTIL"};
        for (auto& w : t.words("C:" + dir, player)) want.push_back(w);
        EXPECT_EQ(cmd.words, want) << line;
        EXPECT_TRUE(cmd.input.empty() && cmd.output.empty()) << line;
      }
    }
  }
  // The program field's blanks split it into words; each word stays a name, and keeps a
  // built-in's name from being split.
  const std::pair<std::string, std::vector<std::string>> programs[] = {
      {"A>B", {"A>B"}},          {"ECHO.X", {"ECHO.X"}},   {"\"Q", {"\"Q"}},
      {"RUN ME", {"RUN", "ME"}}, {"A  B|C", {"A", "B|C"}}, {" ECHO.X", {"ECHO.X"}},
  };
  for (const auto& [prog, words] : programs) {
    const krcmd::CommandLine cmd = Parsed(Compose(prog, "%P", 2, DirField("\\G"), "3 "));
    std::vector<std::string> want = words;
    want.push_back("3");
    EXPECT_EQ(cmd.words, want) << prog;
    EXPECT_TRUE(cmd.input.empty() && cmd.output.empty()) << prog;
  }
  // Without a program name the template's first word is the command word: a value there never
  // spells a built-in that the rest of the word becomes the argument of (" RD\pp" once ran RD).
  const std::pair<std::string, std::string> command_words[] = {
      {"%P\\pp", "RD\\pp"},     {"%P.x", "RD.x"},        {"%P=1", "RD=1"},
      {"\"%P\"\\pp", "RD\\pp"}, {">o %P\\pp", "RD\\pp"}, {"%D\\%P\\x", "C:\\G\\RD\\x"},
      {"%P+x", "RD+x"},
  };
  for (const auto& [var, word] : command_words) {
    const krcmd::CommandLine cmd = Parsed(Compose("", var, 2, DirField("\\G"), "RD"));
    EXPECT_EQ(cmd.words, std::vector<std::string>{word}) << var;
  }
  // Plain templates and DOS paths stay exactly as they were.
  EXPECT_EQ(Compose("UTIL", "%D %P", 2, DirField("\\GAMES\\SECTOR9"), "3 "),
            "UTIL C:\\GAMES\\SECTOR9 3" + std::string(15, ' '));
}

// "%D" already in quotes gets no second pair; a line cut at 125 characters inside a quote
// still runs, the program getting what was left.
TEST(CreateCommand, QuotedTemplatesAndCutLinesRunThroughKrcmd) {
  krtest::StartDirectory start;
  krtest::InstallScript();
  krs::TextReset();
  krtest::WriteScript(start / "ARGS.sh", "printf '[%s]' \"$@\" > args.txt\n");
  const std::string spaced = "\\MY GAMES\\" + std::string(30, 'Z');
  EXPECT_EQ(Compose("ARGS", "\"%D\" %P", 2, DirField("\\MY GAMES"), "3 "),
            "ARGS \"C:\\MY GAMES\" 3" + std::string(13, ' '));
  // Q: is not mapped, so krcmd passes the path on as it reads it.
  const std::string line = Compose("ARGS", "%D %D %D", 16, DirField(spaced), "3 ");
  ASSERT_GT(line.size(), krs::kMaxCommand);
  std::uint16_t status = 0;
  ASSERT_TRUE(RunCommandLine(line, status));
  EXPECT_EQ(status, 0);
  const std::string d = "Q:" + spaced;
  EXPECT_EQ(krtest::ReadFile(start / "args.txt"),
            "[" + d + "][" + d + "][" + d.substr(0, 125 - 5 - 2 * (d.size() + 3) - 1) + "]");
}

// The names that once truncated or overwrote files, run for real: the program gets each as
// one argument and no file is touched.
TEST(CreateCommand, HostileNamesReachTheProgramWhole) {
  krtest::StartDirectory start;
  krtest::InstallScript();
  krs::TextReset();
  krtest::WriteScript(start / "ARGS.sh", "printf '[%s]' \"$@\" > args.txt\n");
  krtest::WriteFile(start / "VICTIM", "kept\n");
  for (const std::string dir : {"\\A>VICTIM", "\\x\" >VICTIM \"y", "\\a|b", "\\q^\"\"%1"}) {
    const std::string line = Compose("ARGS", "%D %P", 16, DirField(dir), "3 ");
    std::uint16_t status = 0;
    ASSERT_TRUE(RunCommandLine(line, status)) << line;
    EXPECT_EQ(status, 0) << line;
    EXPECT_EQ(krtest::ReadFile(start / "args.txt"), "[Q:" + dir + "][3]") << line;
    EXPECT_EQ(krtest::ReadFile(start / "VICTIM"), "kept\n") << line;
  }
}

}  // namespace
