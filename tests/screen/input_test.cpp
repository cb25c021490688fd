// Presses and keys as a desktop delivers them: presses with other host events between them,
// and keys typed on screens that read none.
#include "services/input.h"

#include <functional>
#include <vector>

#include "services/display.h"
#include "tests/screen/screen_support.h"

namespace {

using krs::InputEvent;
using krtest::GameLine;
using krtest::HostEvent;
using krtest::MotionTo;
using krtest::PressAt;
using krtest::ReadFile;
using krtest::ReleaseAt;
using krtest::Screen;
using krtest::Shell;

// Exit, then Setup, pressed while the shell was busy, with other host events between them:
// one query takes both, and the one action is the second press's.
TEST(Presses, OtherHostEventsBetweenThemLeaveOneActionAtTheLast) {
  const std::vector<std::vector<InputEvent>> between = {
      {},
      {ReleaseAt(610, 100)},
      {MotionTo(500, 120)},
      {ReleaseAt(610, 100), MotionTo(480, 110), MotionTo(350, 100)},
      {HostEvent()},  // focus, expose, the wheel, a key released
      {ReleaseAt(610, 100), HostEvent(), MotionTo(400, 100), HostEvent(), HostEvent()},
  };
  for (const auto& events : between) {
    Shell shell;
    std::vector<InputEvent> burst{PressAt(610, 100)};
    burst.insert(burst.end(), events.begin(), events.end());
    burst.push_back(PressAt(350, 100));
    burst.push_back(ReleaseAt(350, 100));
    burst.push_back(MotionTo(10, 10));  // motion after the last press moves no press
    std::string seen;
    shell.script.Burst(burst).Then([&] { seen = Screen(); });
    shell.Run();
    EXPECT_EQ(seen, "setup") << events.size() << " events between the presses";
  }
}

TEST(Presses, ResetPointerDropsEveryPressQueuedBeforeIt) {
  Shell shell;
  krs::UseBackend(nullptr);
  auto& script = krtest::InstallScript();
  SetGraphicsMode(0x12);
  script.Burst({PressAt(10, 10), MotionTo(20, 20), PressAt(30, 30), HostEvent(), PressAt(40, 40)});
  krs::PumpEvents(1);  // the first reaches the shell, the rest is still queued at the host
  ResetPointer();
  ButtonSet status = 0;
  std::uint16_t count = 0;
  std::int16_t x = 0, y = 0;
  script.Press(50, 60);
  QueryPresses(LeftButton, status, count, x, y);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(x, 50);
}

// Keys typed where the shell waits for presses, then the question that follows there: the
// keys must not answer it.
TEST(Keys, OnScreensThatReadNoneTheyAreDropped) {
  struct Case {
    std::string screen;
    std::function<void(krtest::Script&)> script;
    std::string file, saved;  // the list file the answers save, and what it must hold
  };
  const auto junk = [](krtest::Script& s) {
    s.Key(krs::key::Escape).Extended(krs::scan::F1).Type("qyn\r");
  };
  const Case cases[] = {
      {"main screen",
       [&](krtest::Script& s) {
         junk(s);
         s.Press(350, 100).Press(130, 70).Press(30, 100).Type("Nova\rd\r3\r");
         s.Press(480, 70).Key('y');
       },
       "krgame.dat", "Nova "},
      {"Setup menu",
       [&](krtest::Script& s) {
         s.Press(350, 100);
         junk(s);
         s.Press(130, 70).Press(30, 100).Type("Nova\rd\r3\r").Press(480, 70).Key('y');
       },
       "krgame.dat", "Nova "},
      {"game list",
       [&](krtest::Script& s) {
         s.Press(350, 100).Press(130, 70);
         junk(s);
         s.Press(30, 100).Type("Nova\rd\r3\r").Press(480, 70).Key('y');
       },
       "krgame.dat", "Nova "},
      {"program menu",
       [&](krtest::Script& s) {
         s.Press(30, 100);
         junk(s);
         s.Press(480, 230).Press(350, 100).Press(130, 70).Press(30, 132).Type("Nova\rd\r3\r");
         s.Press(480, 70).Key('y');
       },
       "krgame.dat", "Nova "},
      {"program list",
       [&](krtest::Script& s) {
         s.Press(350, 100).Press(300, 70);
         junk(s);
         s.Press(150, 70).Type("Report\rd\rreport\r%P\r").Press(480, 230).Key('y');
       },
       "krprog.dat", "Report "},
  };
  for (const auto& c : cases) {
    Shell shell;
    krtest::WriteFile(shell.start / "krgame.dat",
                      GameLine("Game", " 3", "\\", "1 ", '1') + krtest::EmptyGameLines(9));
    krtest::WriteFile(shell.start / "Report.sh", "");  // the program list's editor looks for it
    c.script(shell.script);
    shell.script.Then([&] { EXPECT_EQ(Screen(), "setup") << c.screen; });
    shell.Run();
    EXPECT_NE(ReadFile(shell.start / c.file).find(c.saved), std::string::npos) << c.screen;
  }
}

// A flood of keys nobody reads keeps only a bounded type-ahead.
TEST(Keys, AFloodKeepsABoundedTypeAhead) {
  auto& script = krtest::InstallScript();
  InputEvent key;
  key.kind = InputEvent::Kind::Key;
  key.key.code = 'k';
  script.Burst(std::vector<InputEvent>(100000, key));
  krs::PumpEvents(1);
  std::size_t queued = 0;
  for (; krs::KeyQueued(); ++queued) (void)krs::TakeKey();
  EXPECT_GT(queued, 0u);
  EXPECT_LE(queued, 64u);
}

}  // namespace
