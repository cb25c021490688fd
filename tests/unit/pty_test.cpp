#include "services/pty.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/support.h"

namespace {

// Whether nothing by the number is left, not even a zombie.
bool Gone(pid_t pid) {
  return !std::filesystem::exists("/proc/" + std::to_string(pid));
}

// A program that leaves a process behind, in its group or escaped from it (a session of its
// own, a double fork): a run's end ends it with SIGHUP alone, at once, even while it lies
// unreaped; SIGKILL, after the grace, only when it ignores SIGHUP. Nothing is left, not even a
// zombie.
TEST(PtyChild, EndsWhatItLeftBehindWhereverItWent) {
  struct Case {
    const char* program;
    bool killed;
  };
  // The process left behind writes its number into left.pid, then sleeps.
  const Case cases[] = {
      {"sleep 1000 & echo $! > left.pid", false},
      {"trap '' HUP; sleep 1000 & echo $! > left.pid", true},
      {"setsid sh -c 'echo $$ > left.pid; exec sleep 1000' &", false},
      {"(setsid sh -c 'echo $$ > left.pid; exec sleep 1000' &)", false},
      {"(setsid sh -c 'trap \"\" HUP; echo $$ > left.pid; exec sleep 1000' &)", true},
      {"(sh -c 'echo $$ > left.pid; exec sleep 1000' &)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    krtest::TempDir dir;
    const std::string program = "cd '" + dir.path().string() + "' || exit 1; " + c.program +
                                "\nwhile [ ! -s left.pid ]; do sleep 0.01; done";
    int master = -1;
    pid_t pid = -1;
    ASSERT_EQ(krs::SpawnOnPty("/bin/sh", {"-c", program}, {}, 25, 80, master, pid), 0);
    krs::PtyChild child(pid, master);
    for (int i = 0; i < 1000 && !child.Ended(); ++i) ::usleep(10'000);
    ASSERT_TRUE(child.Ended());
    const auto left = static_cast<pid_t>(std::stol(krtest::ReadFile(dir / "left.pid")));
    EXPECT_FALSE(Gone(left));
    const int status = child.Finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(child.killed(), c.killed);
    EXPECT_TRUE(Gone(left));
    EXPECT_TRUE(Gone(pid));
  }
}

}  // namespace
