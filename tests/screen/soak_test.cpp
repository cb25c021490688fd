// Soak: tens of thousands of random presses and keys across every screen and editor, with
// real scripts run through the interpreter. After each step the shell must be on a valid
// screen that the framebuffer shows; memory must stay flat.
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <random>
#include <vector>

#include "services/drives.h"
#include "tests/screen/screen_support.h"

namespace {

using krtest::At;
using krtest::Cells;
using krtest::GameLine;
using krtest::ModuleLine;
using krtest::Screen;

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      return value;
    }
  }
  return 0;
}

// Under AddressSanitizer the run is several times slower (each fork copies its shadow
// memory's tables), and freed memory is held back in its quarantine, so resident memory says
// nothing there.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kSteps = 10000;
constexpr bool kMeasureMemory = false;
#else
constexpr int kSteps = 30000;
constexpr bool kMeasureMemory = true;
#endif

class Soak {
 public:
  Soak(krtest::Script& script, int steps) : script_(script), steps_(steps) {}

  void Start() { Next(); }
  int done() const { return done_; }
  const std::map<std::string, int>& visits() const { return visits_; }
  long memory_at_warmup() const { return warm_kib_; }

 private:
  std::string Prompt() const { return Cells(8, 26, 62); }
  bool PromptHas(const std::string& text) const { return Prompt().find(text) != std::string::npos; }

  void Check() {
    const std::string screen = Screen();
    ++visits_[screen + (krs::PointerShown() ? "" : "/keys")];
    ASSERT_TRUE(screen == "main" || screen == "setup" || screen == "programs")
        << "step " << done_ << ": on \"" << screen << "\"";
    EXPECT_EQ(krs::CurrentPalette()[0], (krs::Rgb{10, 0, 35})) << done_;
    EXPECT_EQ(At(639, 479), 8) << done_;  // a corner no screen writes
  }

  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  void Key() {
    if (PromptHas("Drive Letter")) {
      script_.Key(Pick(10) == 0 ? static_cast<std::uint8_t>('1') : static_cast<std::uint8_t>('d'));
    } else if (PromptHas("create it (Y/N)")) {
      script_.Key('n');  // nothing is created outside the test's own directory
    } else if (PromptHas("save your changes")) {
      const char answers[] = {'y', 'n', ' '};
      script_.Key(static_cast<std::uint8_t>(answers[Pick(3)]));
    } else {
      switch (Pick(12)) {
        case 0:
          script_.Key(krs::key::Enter);
          break;
        case 1:
          script_.Key(krs::key::Backspace);
          break;
        case 2:
          script_.Key(krs::key::Escape);
          break;
        case 3:
          script_.Extended(static_cast<std::uint8_t>(krs::scan::F1 + Pick(10)));
          break;
        case 4:
          script_.Key(static_cast<std::uint8_t>('0' + Pick(10)));
          break;
        default:
          script_.Key(static_cast<std::uint8_t>(' ' + Pick(95)));
      }
    }
  }

  void Press() {
    const std::string screen = Screen();
    // Anywhere at all, but not where it could start a program without its pause answered.
    if (Pick(8) == 0 && !PromptHas("Program to run")) {
      int x = Pick(640), y = Pick(480);
      if (screen == "main" && x > 526 && y > 94 && y < 113) x = 500;  // not the main screen's Exit
      script_.Press(x, y);
      return;
    }
    if (screen == "main") {
      const int choice = Pick(14);
      if (choice >= 12) {
        script_.Press(30, 100);  // game 0, in use
      } else if (choice < 10) {
        script_.Press(30, 32 * choice + 100);
      } else {
        script_.Press(choice == 10 ? 350 : 450, 100);  // Setup, Help; never Exit
      }
    } else if (screen == "setup") {
      const bool list = At(96, 70) == 1;  // Games pressed: the game list setup
      if (list && Pick(3) > 0) {
        script_.Press(30, 32 * Pick(10) + 100);
      } else {
        const int xs[] = {130, 300, 480};
        script_.Press(xs[Pick(3)], 70);
      }
    } else {
      int slot = Pick(16);
      if (PromptHas("Program to run") && Pick(2) == 0) {  // mostly a program in use
        std::vector<int> ready;
        for (int k = 0; k < 15; ++k) {
          if (At(86 + 168 * (k % 3), 72 + 32 * (k / 3)) == 10) ready.push_back(k);
        }
        if (!ready.empty())
          slot = ready[static_cast<std::size_t>(Pick(static_cast<int>(ready.size())))];
      }
      if (slot == 15) {
        script_.Press(480, 230);
        return;
      }
      const int x = 150 + 168 * (slot % 3), y = 70 + 32 * (slot / 3);
      script_.Press(x, y);
      // A run in the program menu ends in the interpreter's pause.
      if (PromptHas("Program to run") && At(86 + 168 * (slot % 3), y + 2) == 10) {
        script_.WaitForText("Press any key").Key(' ');
      }
    }
  }

  void Next() {
    Check();
    if (++done_ >= steps_ || ::testing::Test::HasFatalFailure()) return;
    if (done_ == 500) warm_kib_ = ResidentKiB();
    // The pointer is hidden while an editor or a question waits for keys.
    if (!krs::PointerShown() || Pick(4) == 0) {
      Key();
    } else {
      Press();
    }
    script_.Then([this] { Next(); });
  }

  krtest::Script& script_;
  int steps_;
  int done_ = 0;
  long warm_kib_ = 0;
  std::mt19937 random_{20261222};
  std::map<std::string, int> visits_;
};

TEST(Soak, RandomPressesAndKeysAcrossEveryScreen) {
  krtest::Shell shell;
  krtest::ScopedEnv path("PATH", "/nonexistent");  // only the test's own programs can run
  std::filesystem::create_directories(shell.start / "tools");
  std::filesystem::create_directories(shell.start / "games" / "one");
  for (const auto& [name, body] : {std::pair{"list.sh", "echo listing $1; echo >> ../runs.log\n"},
                                   {"num.sh", "echo player $1; echo >> ../runs.log\n"}}) {
    krtest::WriteFile(shell.start / "tools" / name, std::string("#!/bin/sh\n") + body);
    ::chmod((shell.start / "tools" / name).c_str(), 0755);
  }
  krtest::WriteFile(shell.start / "krgame.dat",
                    GameLine("One", " 3", "\\GAMES\\ONE", "2 ", '1') + krtest::EmptyGameLines(9));
  krtest::WriteFile(shell.start / "krprog.dat",
                    ModuleLine("List", " 3", "\\TOOLS", "LIST", "%D", '1') +
                        ModuleLine("Num", " 3", "\\TOOLS", "NUM", "%P", '1') +
                        krtest::EmptyModuleLines(13));
  const int steps =
      std::getenv("KRSHELL_SOAK_STEPS") ? std::atoi(std::getenv("KRSHELL_SOAK_STEPS")) : kSteps;
  Soak soak(shell.script, steps);
  shell.script.Then([&] { soak.Start(); });
  shell.Run();
  EXPECT_EQ(soak.done(), steps);
  for (const auto& [screen, n] : soak.visits()) std::printf("soak: %s %d\n", screen.c_str(), n);
  const std::string runs = krtest::ReadFile(shell.start / "runs.log");
  std::printf("soak: %zu program runs\n", runs.size());
  EXPECT_GT(runs.size(), 100u);
  EXPECT_EQ(shell.status, 0);
  if (kMeasureMemory) {
    const long growth = ResidentKiB() - soak.memory_at_warmup();
    EXPECT_LT(growth, 4096) << "resident memory grew by " << growth << " KiB";
  }
}

}  // namespace
