// Micro benchmarks of the shell's own work, each beside a baseline measured in the same run.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MOD/DataFile.h"
#include "MOD/Menu.h"
#include "services/command.h"
#include "services/display.h"
#include "services/drives.h"
#include "services/guest.h"
#include "services/guest_channel.h"
#include "services/headless/null_backend.h"
#include "services/sdl/sdl_backend.h"
#include "services/warm_start.h"

namespace {

namespace fs = std::filesystem;

// A start directory of its own, mapped as D:, with both lists in it.
struct Bench {
  fs::path dir;
  krs::WarmStart warm;
  Bench() {
    std::string pattern = (fs::temp_directory_path() / "krbench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    ::setenv("KRSHELL_DRIVE_D", dir.c_str(), 1);
    ::setenv("COMSPEC", KRCMD_PATH, 1);
    // krcmd's index of a large directory on PATH goes with the run.
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    fs::current_path(dir);
    krs::InitDrives();
    krs::UseBackend(std::make_unique<krs::NullBackend>());
    GameList games{};
    ModuleList modules{};
    GameDataInit(games);  // no file yet: empty lists
    ModuleDataInit(modules);
    GameDataSave(games);
    ModuleDataSave(modules);
    // The shell keeps the interpreter started from its first wait on: the first command
    // starts it, and those after it find it ready.
    for (int i = 0; i < 1000 && warm.copies() == 0; ++i) {
      std::uint16_t status = 0;
      (void)RunCommandLine("rem", status);
    }
  }
  ~Bench() {
    std::error_code ec;
    fs::current_path("/", ec);
    fs::remove_all(dir, ec);
  }
};

Bench& Env() {
  static Bench bench;
  return bench;
}

// Runs a program to its end, with `path` as PATH when given.
void RunToEnd(const std::vector<std::string>& args, const char* path = nullptr) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (path != nullptr) ::setenv("PATH", path, 1);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
}

void BM_ClearScreen(benchmark::State& state) {
  Env();
  SetGraphicsMode(0x12);
  for (auto _ : state) ClearScreen(8);
}
BENCHMARK(BM_ClearScreen);

void BM_DrawMainMenu(benchmark::State& state) {
  Env();
  GameList games{};
  GameDataInit(games);
  for (auto _ : state) MainMenu(9, 1, 8, 2, 10, SetPixels, games);
}
BENCHMARK(BM_DrawMainMenu);

void BM_DrawSetupMenu(benchmark::State& state) {
  Env();
  for (auto _ : state) SetupMenu(9, 1, 8, 10, SetPixels);
}
BENCHMARK(BM_DrawSetupMenu);

void BM_DrawModuleMenu(benchmark::State& state) {
  Env();
  ModuleList modules{};
  ModuleDataInit(modules);
  for (auto _ : state) ModuleMenu(modules, 9, 1, 8, 10, 2, SetPixels);
}
BENCHMARK(BM_DrawModuleMenu);

// Presenting needs a display: skipped without one. Every row of each frame differs from the
// one before (the main screen and its inverse in turn), so each present is a whole frame.
void BM_SdlPresent(benchmark::State& state) {
  Env();
  std::string error;
  auto window = krs::OpenSdlWindow(error);
  if (!window) {
    state.SkipWithError(("no display: " + error).c_str());
    return;
  }
  GameList games{};
  MainMenu(9, 1, 8, 2, 10, SetPixels, games);
  std::array<krs::Pixels, 2> frames{krs::Framebuffer(), krs::Framebuffer()};
  for (std::uint8_t& p : frames[1]) p ^= 0x0F;
  std::size_t i = 0;
  for (auto _ : state) window->Present(frames[i++ % 2], krs::CurrentPalette(), {}, {});
}
BENCHMARK(BM_SdlPresent)->Unit(benchmark::kMicrosecond);

// A DOS program's screen: the emulator changes every row of its 640 x 400 frame (one frame and
// the next in turn), and the shell takes it from the shared memory, composes it at 4:3 and
// presents it, beside presenting a whole frame of its own above.
void BM_GuestFramePresent(benchmark::State& state) {
  Env();
  std::string error;
  auto window = krs::OpenSdlWindow(error);
  std::array<int, 2> ends{};
  const int memory = ::memfd_create("bench-frame", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (!window || ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()) != 0 ||
      memory < 0 || ::ftruncate(memory, sizeof(KrGuestFrame)) != 0 ||
      ::fcntl(memory, F_ADD_SEALS, F_SEAL_SHRINK) != 0) {
    state.SkipWithError(("no display or no shared memory: " + error).c_str());
    return;
  }
  auto* frame = static_cast<KrGuestFrame*>(
      ::mmap(nullptr, sizeof(KrGuestFrame), PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0));
  frame->magic = KRGUEST_FRAME_MAGIC;
  frame->width = 640;
  frame->height = 400;
  frame->pitch = 640;
  frame->bits = 8;
  krs::Guest guest(ends[0], {});
  KrGuestMessage share{};
  share.type = KRGUEST_FRAMES;
  (void)KrGuestSend(ends[1], &share, memory, 0);
  (void)guest.Read();
  krs::Pixels out{};
  krs::Palette palette{};
  std::uint8_t colour = 0;
  for (auto _ : state) {
    colour = static_cast<std::uint8_t>(colour ^ 0x1F);
    std::memset(frame->pixels, colour, 640 * 400);
    frame->dirty = 400;
    window->Present(out, palette, guest.Compose(out, palette, false), {});
  }
  ::munmap(frame, sizeof(KrGuestFrame));
  ::close(ends[1]);
  ::close(memory);
}
BENCHMARK(BM_GuestFramePresent)->Unit(benchmark::kMicrosecond);

// A screen drawn again as it was, then presented as a waiting query presents it: the figure
// is the window surface updates that sends (counted by the preloaded present hook).
void BM_SdlRedrawUnchanged(benchmark::State& state) {
  Env();
  using Count = int (*)();
  auto* symbol = ::dlsym(RTLD_DEFAULT, "bench_surface_updates");
  std::string error;
  auto window = krs::OpenSdlWindow(error);
  if (symbol == nullptr || !window) {
    state.SkipWithError(symbol == nullptr ? "needs LD_PRELOAD=libpresent_hook.so" : "no display");
    return;
  }
  Count updates = nullptr;
  std::memcpy(&updates, &symbol, sizeof updates);
  krs::UseBackend(std::move(window));
  GameList games{};
  MainMenu(9, 1, 8, 2, 10, SetPixels, games);
  krs::PresentIfChanged();
  const int before = updates();
  for (auto _ : state) {
    MainMenu(9, 1, 8, 2, 10, SetPixels, games);
    krs::PresentIfChanged();
  }
  state.counters["updates"] = benchmark::Counter(static_cast<double>(updates() - before),
                                                 benchmark::Counter::kAvgIterations);
  krs::UseBackend(std::make_unique<krs::NullBackend>());
}
BENCHMARK(BM_SdlRedrawUnchanged)->Unit(benchmark::kMicrosecond);

// The bare minimum of a present through the window surface, for comparison.
void BM_SdlBareUpdate(benchmark::State& state) {
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    state.SkipWithError("no display");
    return;
  }
  SDL_Window* w = SDL_CreateWindow("bench", 0, 0, 1280, 960, 0);
  SDL_Surface* s = SDL_GetWindowSurface(w);
  for (auto _ : state) {
    SDL_FillRect(s, nullptr, 0x555555);
    SDL_UpdateWindowSurface(w);
  }
  SDL_DestroyWindow(w);
  SDL_Quit();
}
BENCHMARK(BM_SdlBareUpdate)->Unit(benchmark::kMicrosecond);

void BM_LoadLists(benchmark::State& state) {
  Env();
  GameList games{};
  ModuleList modules{};
  for (auto _ : state) {
    GameDataInit(games);
    ModuleDataInit(modules);
  }
}
BENCHMARK(BM_LoadLists)->Unit(benchmark::kMicrosecond);

void BM_SaveLists(benchmark::State& state) {
  Env();
  GameList games{};
  ModuleList modules{};
  GameDataInit(games);
  ModuleDataInit(modules);
  for (auto _ : state) {
    GameDataSave(games);
    ModuleDataSave(modules);
  }
}
BENCHMARK(BM_SaveLists)->Unit(benchmark::kMicrosecond);

// The same bytes written plainly and flushed to disk: over each file, or as the least a
// durable replace needs, a new file flushed, renamed over the old one, and its directory
// flushed.
void PlainWrite(benchmark::State& state, bool replace) {
  Env();
  const std::string bytes(720 + 1335, ' ');
  for (auto _ : state) {
    for (const char* name : {"plain1.dat", "plain2.dat"}) {
      const std::string written = replace ? std::string(name) + ".new" : name;
      const int fd = ::open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      benchmark::DoNotOptimize(::write(fd, bytes.data(), bytes.size() / 2));
      ::fsync(fd);
      ::close(fd);
      if (replace) {
        ::rename(written.c_str(), name);
        const int dir = ::open(".", O_RDONLY | O_DIRECTORY);
        ::fsync(dir);
        ::close(dir);
      }
    }
  }
}
void BM_PlainWriteFsync(benchmark::State& state) {
  PlainWrite(state, false);
}
void BM_PlainReplace(benchmark::State& state) {
  PlainWrite(state, true);
}
BENCHMARK(BM_PlainWriteFsync)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainReplace)->Unit(benchmark::kMicrosecond);

void BM_PlainRead(benchmark::State& state) {
  Env();
  std::array<char, 4096> buf{};
  for (auto _ : state) {
    for (const char* name : {"krgame.dat", "krprog.dat"}) {
      const int fd = ::open(name, O_RDONLY);
      benchmark::DoNotOptimize(::read(fd, buf.data(), buf.size()));
      ::close(fd);
    }
  }
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMicrosecond);

void BM_GetDir(benchmark::State& state) {
  Env();
  DirType path{};
  for (auto _ : state) benchmark::DoNotOptimize(GetDir(path));
}
BENCHMARK(BM_GetDir)->Unit(benchmark::kMicrosecond);

void BM_ForkExecTrue(benchmark::State& state) {
  for (auto _ : state) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl("/bin/true", "true", nullptr);
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
}
BENCHMARK(BM_ForkExecTrue)->Unit(benchmark::kMicrosecond);

// krcmd finding a program on PATH and running it, as every program the menu runs is run.
void BM_KrcmdTrue(benchmark::State& state) {
  Env();
  for (auto _ : state) RunToEnd({KRCMD_PATH, "/C", "true"});
}
BENCHMARK(BM_KrcmdTrue)->Unit(benchmark::kMicrosecond);

// A C++ program that only execs /bin/true: the floor under krcmd /C true.
void BM_CxxExecTrue(benchmark::State& state) {
  Env();
  for (auto _ : state) RunToEnd({CXX_FLOOR_PATH, "/bin/true"});
}
BENCHMARK(BM_CxxExecTrue)->Unit(benchmark::kMicrosecond);

// A directory of 20,000 files, one of them the program TrueMixed (a link to /bin/true), made
// once and left alone long enough for krcmd to index it; the PATH with it first.
const std::string& BigPath() {
  static const std::string path = [] {
    const fs::path big = Env().dir / "big";
    fs::create_directory(big);
    for (int i = 0; i < 20000; ++i) {
      const int fd = ::open((big / ("f" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT, 0644);
      ::close(fd);
    }
    fs::create_symlink("/bin/true", big / "TrueMixed");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    return big.string() + ":" + std::getenv("PATH");
  }();
  return path;
}

// Runs krcmd with its messages to /dev/null.
void RunQuietly(const std::vector<std::string>& args, const char* path) {
  const int null = ::open("/dev/null", O_WRONLY);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(null, STDERR_FILENO);
  RunToEnd(args, path);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(null);
}

// krcmd /C true with the big directory first on PATH.
void BM_KrcmdTrueBigPath(benchmark::State& state) {
  const std::string& path = BigPath();
  for (auto _ : state) RunToEnd({KRCMD_PATH, "/C", "true"}, path.c_str());
}
BENCHMARK(BM_KrcmdTrueBigPath)->Unit(benchmark::kMicrosecond);

// A name found nowhere, to its "Bad command or file name", the big directory first on PATH.
void BM_KrcmdUnknownBigPath(benchmark::State& state) {
  const std::string& path = BigPath();
  for (auto _ : state) RunQuietly({KRCMD_PATH, "/C", "nosuchprogram"}, path.c_str());
}
BENCHMARK(BM_KrcmdUnknownBigPath)->Unit(benchmark::kMicrosecond);

// TrueMixed named in a case krcmd does not look up directly, so found in the big directory
// by a match without case.
void BM_KrcmdMixedCaseBigPath(benchmark::State& state) {
  const std::string& path = BigPath();
  for (auto _ : state) RunToEnd({KRCMD_PATH, "/C", "TRUEmixed"}, path.c_str());
}
BENCHMARK(BM_KrcmdMixedCaseBigPath)->Unit(benchmark::kMicrosecond);

// An unknown command of 100,000 characters, to its "Bad command or file name".
void BM_KrcmdUnknownLong(benchmark::State& state) {
  Env();
  const int null = ::open("/dev/null", O_WRONLY);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(null, STDERR_FILENO);
  for (auto _ : state) RunToEnd({KRCMD_PATH, "/C", std::string(100000, 'x')});
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(null);
}
BENCHMARK(BM_KrcmdUnknownLong)->Unit(benchmark::kMicrosecond);

// A program run as the menu runs it, to its end.
void BM_RunCommandLine(benchmark::State& state) {
  Env();
  std::uint16_t status = 0;
  for (auto _ : state) benchmark::DoNotOptimize(RunCommandLine("exit", status));
}
BENCHMARK(BM_RunCommandLine)->Unit(benchmark::kMicrosecond);

// /bin/true on a pty of its own, as bare as a program on a pty can start.
void ForkptyExecTrue() {
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    ::execl("/bin/true", "true", nullptr);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
}

void BM_ForkptyExecTrue(benchmark::State& state) {
  for (auto _ : state) ForkptyExecTrue();
}
BENCHMARK(BM_ForkptyExecTrue)->Unit(benchmark::kMicrosecond);

// A run from the program menu, as RunModule runs it: the program through the interpreter on
// a pty, then the interpreter's Pause, which the key already pressed lets go at once.
void BM_ProgramMenuRun(benchmark::State& state) {
  Env();
  auto owned = std::make_unique<krs::NullBackend>();
  krs::NullBackend& backend = *owned;
  krs::UseBackend(std::move(owned));
  krs::InputEvent key;
  key.kind = krs::InputEvent::Kind::Key;
  key.key.code = ' ';
  std::uint16_t status = 0;
  for (auto _ : state) {
    RunCommandLine("true", status);
    backend.Push(key);
    RunCommandLine("Pause", status);
  }
}
BENCHMARK(BM_ProgramMenuRun)->Unit(benchmark::kMicrosecond);

// Its baseline: the two processes it starts, each as bare as can be.
void BM_TwoForkptyExecTrue(benchmark::State& state) {
  for (auto _ : state) {
    ForkptyExecTrue();
    ForkptyExecTrue();
  }
}
BENCHMARK(BM_TwoForkptyExecTrue)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
