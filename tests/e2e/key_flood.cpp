// Floods the X server with key presses and releases through XTEST, as fast as the server takes
// them, for a number of seconds: far beyond any typist and beyond what xdotool sends. The keys
// go where a keyboard's would (the window under the pointer in Xvfb, which runs no window
// manager). libXtst comes with xdotool; its header package is not needed, so it is opened here.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) {
    (void)std::fputs("usage: key_flood SECONDS\n", stderr);
    return 2;
  }
  const double seconds = std::strtod(argv[1], nullptr);
  void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
  if (xtst == nullptr) {
    (void)std::fprintf(stderr, "key_flood: %s\n", dlerror());
    return 1;
  }
  using FakeKey = int (*)(Display*, unsigned int, Bool, unsigned long);
  const auto fake_key = reinterpret_cast<FakeKey>(dlsym(xtst, "XTestFakeKeyEvent"));
  Display* display = XOpenDisplay(nullptr);
  if (fake_key == nullptr || display == nullptr) return 1;
  const unsigned int key = XKeysymToKeycode(display, XK_a);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  long sent = 0;
  while (std::chrono::steady_clock::now() < end) {
    for (int i = 0; i < 1000; ++i) {
      fake_key(display, key, True, CurrentTime);
      fake_key(display, key, False, CurrentTime);
    }
    sent += 2000;
    XSync(display, False);  // the server has taken them: the pace is the server's
  }
  (void)std::printf("%ld\n", sent);
  XCloseDisplay(display);
  return 0;
}
