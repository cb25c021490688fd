#include <bitset>

#include "MOD/Menu.h"
#include "services/datadir.h"
#include "services/textscreen.h"
#include "tests/screen/screen_support.h"

namespace {

using krtest::At;
using krtest::Cells;
using krtest::GameLine;
using krtest::Screen;
using krtest::Shell;

// Ten games, of which 0, 1 and 5 are in use, as the indicator checks expect. Game 1's name needs
// its explicit length of 7, since a plain C string would end at the leading NUL.
std::string Games() {
  std::string file = GameLine("Sector 9 West", " 2", "\\G", "3 ", '1') +
                     GameLine(std::string("\0hidden", 7), " 2", "\\G", "3 ", '1') +
                     GameLine("Twenty characters!!!", " 2", "\\G", "3 ", '0');
  for (int i = 3; i < 10; ++i)
    file += GameLine("Game " + std::to_string(i), " 2", "\\G", "1 ", i == 5 ? '1' : '0');
  return file;
}

TEST(MainScreen, DrawsTheTitleGamesAndMenuBar) {
  Shell shell;
  krtest::WriteFile(shell.start / "krgame.dat", Games());
  shell.script.Then([] {
    EXPECT_EQ(Screen(), "main");
    EXPECT_EQ(At(320, 240), 8);
    EXPECT_EQ(krs::CurrentPalette()[0], (krs::Rgb{10, 0, 35}));
    EXPECT_EQ(Cells(3, 6, 3), " 0 ");
    EXPECT_EQ(Cells(3, 24, 3), " 9 ");
    EXPECT_EQ(Cells(8, 6, 20), "Sector 9 West       ");
    EXPECT_EQ(Cells(8, 8, 1), " ");  // a name that begins with NUL shows nothing
    // Cells are 8 by 16 pixels, so this is column 8, halfway down row 8, where game 1's name would
    // start. It must show the same colour 8 as the bare background at (320, 240).
    EXPECT_EQ(At(64, 8 * 16 + 8), 8);
    EXPECT_EQ(Cells(8, 10, 21), "Twenty characters!!! ");
    // Indicators by Ready: games 0, 1, 5 in use.
    for (int i = 0; i < 10; ++i) {
      // Games are 32 pixels apart, which is two text rows: game 5 has its indicator at y 262.
      // Colour 10 marks a game in use, 2 one that is not.
      EXPECT_EQ(At(10, 32 * i + 102), (i == 0 || i == 1 || i == 5) ? 10 : 2) << i;
      EXPECT_EQ(At(23, 32 * i + 95), 9) << i;  // number box, raised
      EXPECT_EQ(At(48, 32 * i + 111), 1) << i;
      EXPECT_EQ(At(35, 32 * i + 111), 1) << i;  // its bottom edge over the text cells
    }
    EXPECT_EQ(Cells(40, 6, 10), " Setup    ");
    EXPECT_EQ(Cells(53, 6, 10), " Help     ");
    EXPECT_EQ(Cells(66, 6, 10), " Exit     ");
    EXPECT_EQ(At(309, 103), 10);
    EXPECT_EQ(At(414, 103), 2);  // Help does nothing
    EXPECT_EQ(At(517, 103), 10);
    for (int x : {319, 424, 527}) {
      EXPECT_EQ(At(x + 5, 112), 1) << x;  // bottom edges two pixels thick
      EXPECT_EQ(At(x + 5, 113), 1) << x;
      EXPECT_EQ(At(x, 100), 9) << x;
    }
    EXPECT_EQ(At(607, 100), 1);
    EXPECT_TRUE(krs::PointerShown());
  });
  shell.Run();
  EXPECT_EQ(shell.status, 0);
}

// Presses on both sides of the edges. Game 0 takes x 24 to 48 and y 95 to 111, while the menu bar
// reaches one pixel lower, to y 112. Exit takes x 527 to 616.
TEST(MainScreen, HitAreasFollowTheirStrictBounds) {
  struct Case {
    int x, y;
    std::string after;  // the screen that follows, or "exit"
  };
  const Case cases[] = {
      {48, 100, "programs"}, {24, 95, "programs"}, {24, 111, "programs"},
      {23, 100, "main"},     {49, 100, "main"},    {30, 112, "main"},
      {30, 94, "main"},      {30, 132, "main"},  // game 1 not in use
      {350, 112, "setup"},   {319, 95, "setup"},   {399, 100, "setup"},
      {350, 113, "main"},    {318, 100, "main"},   {450, 100, "main"},
      {504, 100, "main"},    {610, 100, "exit"},   {527, 100, "exit"},
      {616, 112, "exit"},    {617, 100, "main"},   {526, 100, "main"},
  };
  for (const auto& c : cases) {
    Shell shell;
    krtest::WriteFile(shell.start / "krgame.dat", GameLine("In use", " 3", "\\", "1 ", '1') +
                                                      GameLine("Idle", " 3", "\\", "1 ", '0') +
                                                      krtest::EmptyGameLines(8));
    // A press on Exit ends the shell before the next step can run, so this value stays only in
    // that case.
    std::string seen = "exit";
    krs::Pixels before{};
    int level = 0;
    shell.script.Then([&] {
      before = krs::Framebuffer();
      level = krs::PointerLevel();
    });
    shell.script.Press(c.x, c.y).Then([&] {
      seen = Screen();
      if (seen == "main") {
        // A press that hits nothing must leave the picture and the pointer level exactly as they
        // were before it.
        EXPECT_EQ(krs::Framebuffer(), before) << c.x << "," << c.y;
        EXPECT_EQ(krs::PointerLevel(), level);
      }
    });
    shell.Run();
    EXPECT_EQ(seen, c.after) << c.x << "," << c.y;
    EXPECT_EQ(shell.status, 0);
  }
}

// The first query holds Exit, then Setup, and only Setup acts, so the shell goes on. The second
// holds Programs, then Exit on the Setup menu, and leads back to the main screen.
TEST(MainScreen, SeveralPressesInOneQueryActOnceAtTheLast) {
  Shell shell;
  std::string seen;
  shell.script.Presses({{610, 100}, {350, 100}}).Then([&] { seen = Screen(); });
  shell.script.Presses({{350, 70}, {480, 70}}).Then([&] { seen += "," + Screen(); });
  shell.Run();
  EXPECT_EQ(seen, "setup,main");
}

TEST(SetupMenu, DrawsItsItemsAndLeadsBackToTheMainScreen) {
  Shell shell;
  shell.script.Press(350, 100).Then([] {
    EXPECT_EQ(Screen(), "setup");
    EXPECT_EQ(Cells(12, 4, 10), " Games    ");
    EXPECT_EQ(Cells(34, 4, 10), " Programs ");
    EXPECT_EQ(Cells(55, 4, 10), " Exit     ");
    for (auto [x, y] : {std::pair{86, 72}, {262, 72}, {430, 72}}) EXPECT_EQ(At(x, y), 10);
    EXPECT_EQ(At(96, 70), 9);
    EXPECT_EQ(At(176, 70), 1);
    EXPECT_EQ(At(120, 81), 1);
  });
  struct Case {
    int x, y;
    std::string after;
  };
  // Edges of Exit; presses off the items do nothing.
  for (const Case& c : {Case{439, 70, "setup"}, Case{521, 70, "setup"}, Case{480, 62, "setup"},
                        Case{480, 82, "setup"}, Case{440, 63, "main"}}) {
    // The case is captured by value because the loop's copy is gone when Run plays the step. The
    // one press that hits comes last, since it leaves the menu the others are tried on.
    shell.script.Press(c.x, c.y).Then([c] { EXPECT_EQ(Screen(), c.after) << c.x << "," << c.y; });
  }
  shell.Run();
}

TEST(ProgramMenu, DrawsTheGridOfPrograms) {
  krtest::InstallScript();
  ModuleList modules{};
  for (std::size_t k = 0; k < modules.size(); ++k) {
    modules[k].Name.fill(' ');
    const std::string name = "Prog" + std::to_string(k);
    std::copy(name.begin(), name.end(), modules[k].Name.begin());
    // Even programs are in use, so their indicators show 10 and the odd ones 2.
    modules[k].Ready = k % 2 == 0;
  }
  // Only the first character is replaced: the "rog1" behind the NUL is still there and must not be
  // drawn.
  modules[1].Name[0] = '\0';
  modules[14].Name = {'T', 'e', 'n', 'L', 'e', 't', 't', 'e', 'r', 's'};
  ModuleMenu(modules, 9, 1, 8, 10, 2, SetPixels);
  EXPECT_EQ(Cells(32, 1, 14), " Program Menu ");
  EXPECT_EQ(Cells(12, 4, 12), " Prog0      ");
  EXPECT_EQ(Cells(33, 4, 2), "  ");  // a name that begins with NUL: two blanks
  // The two blanks cover x 264 to 279, so this pixel in the next cell shows that nothing was drawn
  // after them.
  EXPECT_EQ(At(264 + 8 * 2 + 3, 70), 8);
  EXPECT_EQ(Cells(54, 12, 12), " TenLetters ");
  EXPECT_EQ(Cells(54, 14, 12), "    Exit    ");
  for (int k = 0; k < 15; ++k) {
    // Programs fill the grid by rows of three: program 14 is row 4, column 2, with its indicator
    // at (422, 200).
    const int i = k / 3, c = k % 3;
    EXPECT_EQ(At(86 + 168 * c, 32 * i + 72), k % 2 == 0 ? 10 : 2) << k;
    EXPECT_EQ(At(96 + 168 * c, 32 * i + 70), 9) << k;
    EXPECT_EQ(At(192 + 168 * c, 32 * i + 70), 1) << k;
    EXPECT_EQ(At(150 + 168 * c, 32 * i + 81), 1) << k;
  }
  EXPECT_EQ(At(432, 230), 9);
  EXPECT_EQ(At(528, 230), 1);
  EXPECT_EQ(At(480, 241), 1);
  EXPECT_EQ(At(422, 232), 8);  // Exit has no indicator
}

// The hint names a letter that maps nothing yet, so that following it moves no drive the
// user has: not one a variable maps, nor one the configuration file names.
TEST(MainScreen, RefusesAStartDirectoryTooLongForTheLists) {
  struct Case {
    bool d_mapped;         // KRSHELL_DRIVE_D maps a directory elsewhere
    std::string reserved;  // the letters the configuration file names
    char letter;
  };
  const Case cases[] = {{false, "", 'D'}, {false, "D", 'E'}, {true, "E", 'F'}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.letter);
    krs::ResetServices();
    krtest::TempDir dir;
    const auto deep = dir.path() / std::string(30, 'a') / std::string(30, 'b');
    std::filesystem::create_directories(deep);
    krtest::ScopedEnv d("KRSHELL_DRIVE_D",
                        c.d_mapped ? std::optional(dir.path().string() + "/..") : std::nullopt);
    krtest::ScopedEnv e("KRSHELL_DRIVE_E", std::nullopt);
    std::bitset<krs::kDrives> reserved;
    for (const char letter : c.reserved) reserved.set(static_cast<std::size_t>(letter - 'A'));
    krs::ReserveDriveLetters(reserved);
    krtest::InDirectory cwd(deep);
    krs::InitDrives();
    auto& script = krtest::InstallScript();
    krtest::ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
    testing::internal::CaptureStderr();
    EXPECT_EQ(KRShell(), 1);
    // Both ways to map a drive: the variable, and the configuration file where it lies.
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string letter(1, c.letter);
    EXPECT_NE(said.find("KRSHELL_DRIVE_" + letter + "=\"$PWD\""), std::string::npos) << said;
    EXPECT_NE(said.find("\"" + letter + " = <directory>\" in the [drives] section of " +
                        (dir.path() / "krshell/krshell.conf").string()),
              std::string::npos)
        << said;
    EXPECT_EQ(script.frames(), 0);
    EXPECT_FALSE(std::filesystem::exists(deep / "krdrive.dat"));
  }
}

// A desktop launch has no terminal: the configuration's problems are a text page before the
// main screen, each on lines of its own (a long one going on in the next row), until a key.
TEST(MainScreen, ShowsTheProblemsGivenFirstUntilAKey) {
  krtest::Shell shell;
  const std::string missing =
      "/home/u/.config/krshell/krshell.conf:2: D: /games: No such file or directory";
  const std::string longer = "/home/u/.config/krshell/krshell.conf:3: " + std::string(70, 'x');
  bool before_key = false;
  ScrInit(8);  // as the window's icon leaves the screen at start-up
  shell.script
      .Then([&] {
        before_key = true;
        EXPECT_EQ(krtest::Screen(), "text");
        EXPECT_EQ(krs::TextRow(0).substr(0, 63),
                  "The configuration file has problems; what they name is ignored:");
        EXPECT_EQ(krs::TextRow(2).substr(0, missing.size()), missing);
        EXPECT_EQ(krs::TextRow(3), longer.substr(0, 80));
        EXPECT_EQ(krs::TextRow(4).substr(0, longer.size() - 80), longer.substr(80));
        EXPECT_EQ(krs::TextRow(24).substr(0, 31), "Press a key to start the shell.");
      })
      .Key(' ')
      .Then([] { EXPECT_EQ(krtest::Screen(), "main"); });
  shell.status = KRShell({missing, longer});
  EXPECT_TRUE(before_key);
  EXPECT_EQ(shell.status, 0);
  EXPECT_TRUE(shell.script.Finished());

  // More than the page holds: what fits, then where the rest is.
  krs::ResetServices();
  krtest::Shell more;
  const std::vector<std::string> many(30, missing);
  more.script
      .Then([&] {
        EXPECT_EQ(krs::TextRow(22).substr(0, missing.size()), missing);
        EXPECT_EQ(krs::TextRow(23).substr(0, 48),
                  "More than fit here: standard error has them all.");
      })
      .Key(' ');
  more.status = KRShell(many);
  EXPECT_EQ(more.status, 0);
}

// A start directory whose name ends in a blank would come back as its neighbour without one.
TEST(MainScreen, RefusesAStartDirectoryWhoseDosPathLeadsElsewhere) {
  krtest::StartDirectory start;
  std::filesystem::create_directories(start / "games");
  std::filesystem::create_directories(start / "games ");
  krtest::InDirectory cwd(start / "games ");
  krs::InitDrives();
  auto& script = krtest::InstallScript();
  script.Press(350, 100).Press(130, 70).Press(30, 100).Type("New\rd\r2\r").Press(480, 70).Key('y');
  testing::internal::CaptureStderr();
  EXPECT_EQ(KRShell(), 1);
  // D: is the start directory's drive already: the hint names the next letter.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("KRSHELL_DRIVE_E"), std::string::npos);
  EXPECT_EQ(script.frames(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(start / "games"));
  EXPECT_TRUE(std::filesystem::is_empty(start / "games "));
}

}  // namespace
