// The SDL window on a real X server (x11_present.sh runs this under Xvfb, with MIT-SHM and
// without): every change the backend presents reaches the window whole, as a fresh paint of
// the frame shows it, at 2x and after resizes; and with memory shared with the server, a large
// change is sent without waiting for the server, while the next one is drawn only once the
// server has read the one before. The server is held still for that by another client's grab,
// so that the order does not depend on the server's speed.
#include <SDL.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "services/sdl/presenter.h"
#include "services/sdl/sdl_backend.h"

// Last: Xlib's macros clash with ordinary names; `None` with the event kind used here.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef None

namespace {

struct DisplayClose {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
struct ImageFree {
  void operator()(XImage* i) const { XDestroyImage(i); }
};
struct SurfaceFree {
  void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using Connection = std::unique_ptr<Display, DisplayClose>;
using Surface = std::unique_ptr<SDL_Surface, SurfaceFree>;

// The longest a check waits for the window to show what it expects: room for a busy machine.
constexpr auto kPatience = std::chrono::seconds(20);

// A frame whose every pixel differs from its neighbours, so that a pixel out of place shows.
krs::Pixels Pattern() {
  krs::Pixels p{};
  for (int y = 0; y < krs::kHeight; ++y)
    for (int x = 0; x < krs::kWidth; ++x)
      p[static_cast<std::size_t>(y * krs::kWidth + x)] =
          static_cast<std::uint8_t>((x * 7 + y * 3) % 16);
  return p;
}

void Invert(krs::Pixels& frame, int left, int top, int right, int bottom) {
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) frame[static_cast<std::size_t>(y * krs::kWidth + x)] ^= 0x0F;
}

Window Find(Display* display, Window under, const char* name) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned n = 0;
  if (XQueryTree(display, under, &root, &parent, &children, &n) == 0) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && found == 0; ++i) {
    char* title = nullptr;
    if (XFetchName(display, children[i], &title) != 0 && title != nullptr) {
      if (std::strcmp(title, name) == 0) found = children[i];
      XFree(title);
    }
    if (found == 0) found = Find(display, children[i], name);
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Where the backend puts the picture in a window of w x h: the largest integer scale, centred.
SDL_Rect ImageIn(int w, int h) {
  const int scale = std::min(w / krs::kWidth, h / krs::kHeight);
  return SDL_Rect{(w - krs::kWidth * scale) / 2, (h - krs::kHeight * scale) / 2,
                  krs::kWidth * scale, krs::kHeight * scale};
}

class X11Present : public ::testing::Test {
 protected:
  void SetUp() override {
    watcher_.reset(XOpenDisplay(nullptr));
    ASSERT_TRUE(watcher_) << "no X display";
    std::string error;
    backend_ = krs::OpenSdlWindow(error);
    ASSERT_TRUE(backend_) << error;
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while ((window_ = Find(watcher_.get(), DefaultRootWindow(watcher_.get()),
                           "Korundelith Shell")) == 0) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "no window";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  bool SharedMemory() {
    int opcode = 0, event = 0, error = 0;
    return XQueryExtension(watcher_.get(), "MIT-SHM", &opcode, &event, &error) == True;
  }

  void Present(const krs::Pixels& frame) {
    backend_->Present(frame, krs::kDefaultPalette, krs::Rows{}, {});
  }

  // Waits until the window, w x h, shows the frame as a fresh whole paint of it does, the
  // backend taking its events meanwhile (an exposure, a resize); the first pixel that differs
  // when it never does.
  void ExpectShown(const krs::Pixels& frame, int w, int h, const std::string& what) {
    krs::Presenter fresh;
    Surface reference(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGB888));
    ASSERT_TRUE(reference);
    bool whole = false;
    fresh.Take(frame, krs::kDefaultPalette, whole);
    fresh.Paint(reference.get(), ImageIn(w, h), true);
    std::string differs;
    const auto until = std::chrono::steady_clock::now() + kPatience;
    do {
      while (backend_->NextEvent(0, {}).kind != krs::InputEvent::Kind::None) {
      }
      differs = Differs(*reference);
      if (differs.empty()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    ADD_FAILURE() << what << ": " << differs;
  }

  // Empty when the window shows the reference pixel for pixel, else where it does not.
  std::string Differs(const SDL_Surface& reference) {
    XWindowAttributes a{};
    XGetWindowAttributes(watcher_.get(), window_, &a);
    if (a.width != reference.w || a.height != reference.h)
      return "window " + std::to_string(a.width) + "x" + std::to_string(a.height);
    std::unique_ptr<XImage, ImageFree> shown(
        XGetImage(watcher_.get(), window_, 0, 0, static_cast<unsigned>(a.width),
                  static_cast<unsigned>(a.height), AllPlanes, ZPixmap));
    if (!shown) return "no image of the window";
    for (int y = 0; y < reference.h; ++y) {
      const auto* row = reinterpret_cast<const Uint32*>(
          static_cast<const Uint8*>(reference.pixels) + y * reference.pitch);
      for (int x = 0; x < reference.w; ++x) {
        const unsigned long got = XGetPixel(shown.get(), x, y) & 0xFFFFFFu;
        if (got != (row[x] & 0xFFFFFFu))
          return "pixel " + std::to_string(x) + "," + std::to_string(y) + " is " +
                 std::to_string(got) + ", not " + std::to_string(row[x] & 0xFFFFFFu);
      }
    }
    return "";
  }

  void Resize(int w, int h) {
    XResizeWindow(watcher_.get(), window_, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XSync(watcher_.get(), False);
  }

  Connection watcher_;
  std::unique_ptr<krs::Backend> backend_;
  Window window_ = 0;
};

struct Step {
  const char* what;
  int w, h;                      // the window's size for it
  int left, top, right, bottom;  // the source pixels inverted, [left, right) x [top, bottom)
};

TEST_F(X11Present, EveryChangeReachesTheWindowWhole) {
  // On a 1600 x 1200 screen the window opens at 2x.
  const Step steps[] = {
      {"the first frame", 1280, 960, 0, 0, 0, 0},
      {"every row changed", 1280, 960, 0, 0, 640, 480},
      {"ten text rows in the middle", 1280, 960, 0, 160, 640, 320},
      {"a cursor's two rows", 1280, 960, 80, 462, 88, 464},
      {"resized to 1x, letterboxed", 1000, 800, 0, 0, 0, 0},
      {"every row changed at 1x", 1000, 800, 0, 0, 640, 480},
      {"a text row at 1x", 1000, 800, 0, 240, 640, 256},
      {"back to 2x", 1280, 960, 0, 0, 0, 0},
      {"half the screen at 2x", 1280, 960, 0, 0, 640, 240},
  };
  krs::Pixels frame = Pattern();
  int w = 1280, h = 960;
  for (const Step& step : steps) {
    if (step.w != w || step.h != h) {
      w = step.w;
      h = step.h;
      Resize(w, h);
    }
    Invert(frame, step.left, step.top, step.right, step.bottom);
    Present(frame);
    ExpectShown(frame, w, h, step.what);
  }
}

// A byte from the pipe within `ms` milliseconds, or 0.
char Word(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  char c = 0;
  if (::poll(&p, 1, ms) == 1 && ::read(fd, &c, 1) != 1) c = 0;
  return c;
}

// Another client grabs the server, so that it does nothing for the backend's connection, and
// tells how the backend's two presents went meanwhile: 'W' the first waited for the server
// (no word of it in a long while), 'T' the second came too while the server had not read the
// first, 'H' the second waited for the server.
pid_t HoldServer(int words, int verdict) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) ::_exit(1);
  XGrabServer(display);
  XSync(display, False);
  char answer = 'g';
  (void)::write(verdict, &answer, 1);
  constexpr int kLongMs = 10000;  // no present takes that long unless it waits for the server
  constexpr int kWhileMs = 500;   // long enough for a present that goes on to say so
  answer = Word(words, kLongMs) != 'a' ? 'W' : Word(words, kWhileMs) == 'b' ? 'T' : 'H';
  XUngrabServer(display);
  XSync(display, False);
  (void)::write(verdict, &answer, 1);
  ::_exit(0);
}

TEST_F(X11Present, ALargeChangeIsSentWithoutWaitingAndTheNextOnceItIsRead) {
  if (!SharedMemory()) GTEST_SKIP() << "the server shares no memory (MIT-SHM)";
  krs::Pixels frame = Pattern();
  Present(frame);
  ExpectShown(frame, 1280, 960, "the first frame");

  std::array<int, 2> words{}, verdict{};
  ASSERT_EQ(::pipe(words.data()), 0);
  ASSERT_EQ(::pipe(verdict.data()), 0);
  const pid_t holder = HoldServer(words[0], verdict[1]);
  ASSERT_GT(holder, 0);
  ASSERT_EQ(Word(verdict[0], 10000), 'g');
  Invert(frame, 0, 0, 640, 480);
  Present(frame);
  (void)::write(words[1], "a", 1);
  Invert(frame, 0, 0, 640, 480);
  Invert(frame, 0, 100, 640, 300);
  Present(frame);
  (void)::write(words[1], "b", 1);
  const char answer = Word(verdict[0], 20000);
  int status = 0;
  ::waitpid(holder, &status, 0);
  for (const int fd : {words[0], words[1], verdict[0], verdict[1]}) ::close(fd);
  EXPECT_NE(answer, 'W') << "a whole frame's present waited for the server";
  EXPECT_NE(answer, 'T') << "the next frame was drawn before the server had read the last";
  EXPECT_EQ(answer, 'H');
  ExpectShown(frame, 1280, 960, "the second frame");
}

}  // namespace
