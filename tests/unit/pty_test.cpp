#include "services/pty.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "tests/support/support.h"

namespace {

// While it lives, the processes a test orphans become this process's children, which it reaps
// only when it chooses: a zombie stays as long as a slow init would leave it.
class OrphansComeHere {
 public:
  OrphansComeHere() { (void)::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  OrphansComeHere(const OrphansComeHere&) = delete;
  OrphansComeHere& operator=(const OrphansComeHere&) = delete;
  ~OrphansComeHere() { (void)::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

// A program that leaves a background process behind: a run's end ends it with SIGHUP alone,
// at once, even while it lies unreaped; SIGKILL, after the grace, only when it ignores SIGHUP.
TEST(PtyChild, KillsOnlyWhatOutlivesTheHangup) {
  struct Case {
    const char* program;
    bool killed;
    int signal;  // what the background process died of
  };
  const Case cases[] = {
      {"sleep 1000 & echo $! > background.pid", false, SIGHUP},
      {"trap '' HUP; sleep 1000 & echo $! > background.pid", true, SIGKILL},
  };
  const OrphansComeHere orphans;
  for (const auto& c : cases) {
    krtest::TempDir dir;
    const std::string program = "cd '" + dir.path().string() + "' || exit 1; " + c.program;
    int master = -1;
    pid_t pid = -1;
    ASSERT_EQ(krs::SpawnOnPty("/bin/sh", {"-c", program}, {}, 25, 80, master, pid), 0);
    krs::PtyChild child(pid, master);
    for (int i = 0; i < 1000 && !child.Ended(); ++i) ::usleep(10'000);
    ASSERT_TRUE(child.Ended()) << c.program;
    const int status = child.Finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.program;
    EXPECT_EQ(child.killed(), c.killed) << c.program;
    const auto background = static_cast<pid_t>(std::stol(krtest::ReadFile(dir / "background.pid")));
    int background_status = 0;
    ASSERT_EQ(::waitpid(background, &background_status, 0), background) << c.program;
    EXPECT_TRUE(WIFSIGNALED(background_status) && WTERMSIG(background_status) == c.signal)
        << c.program;
  }
}

}  // namespace
