#include <gtest/gtest.h>

#include "MOD/RunMod.h"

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
  const DirType spaced = Field<40>("\\" + std::string(19, 'Y') + " " + std::string(19, 'Z'));
  EXPECT_EQ(Compose("ABCDEFGH", "%D%D%D%D%D%D%D%D%D%D", 2, spaced, "3 ").size(), kCommandSize);
}

}  // namespace
