// Why reparenting: SDL 1.2 (DOSBox 0.74) draws into a foreign window named by SDL_WINDOWID
// but then selects no events on it, so no key ever reaches the emulator. Its own top-level
// window, moved into ours and given the focus, keeps all of its input handling.
#include "services/sdl/x11_guest.h"

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <array>

namespace krs {
namespace {

Display* g_guest_display = nullptr;
XErrorHandler g_previous_handler = nullptr;

// The guest's window can go at any moment (the emulator ends): errors about it on our own
// connection are expected and ignored; others go to the handler that was there before.
int IgnoreGuestErrors(Display* display, XErrorEvent* error) {
  if (display == g_guest_display) return 0;
  return g_previous_handler != nullptr ? g_previous_handler(display, error) : 0;
}

class Guest : public X11Guest {
 public:
  Guest(Display* display, Window host) : display_(display), host_(host) {
    root_ = DefaultRootWindow(display_);
    pid_atom_ = XInternAtom(display_, "_NET_WM_PID", False);
    g_guest_display = display_;
    g_previous_handler = XSetErrorHandler(&IgnoreGuestErrors);
  }
  Guest(const Guest&) = delete;
  Guest& operator=(const Guest&) = delete;
  ~Guest() override {
    Release();
    XSetErrorHandler(g_previous_handler);
    g_guest_display = nullptr;
    XCloseDisplay(display_);
  }

  void Begin(int pid) override {
    Release();
    pid_ = pid;
    XSelectInput(display_, root_, SubstructureNotifyMask);
    XSelectInput(display_, host_, StructureNotifyMask);
    for (const auto& [sym, mods] : BreakKeys()) {
      const KeyCode code = XKeysymToKeycode(display_, sym);
      if (code != 0) XGrabKey(display_, code, mods, host_, True, GrabModeAsync, GrabModeAsync);
    }
    // The window may be there already.
    Window parent = 0, root = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display_, root_, &root, &parent, &children, &count) != 0) {
      for (unsigned int i = 0; i < count && guest_ == 0; ++i) Consider(children[i]);
      if (children != nullptr) XFree(children);
    }
    XFlush(display_);
  }

  void End() override { Release(); }

  X11Connection Connection() const override { return {display_, ConnectionNumber(display_)}; }

  bool Poll() override {
    bool brk = false;
    while (XPending(display_) > 0) {
      XEvent e;
      XNextEvent(display_, &e);
      switch (e.type) {
        case CreateNotify:
          if (e.xcreatewindow.parent == root_) Watch(e.xcreatewindow.window);
          break;
        case PropertyNotify:
          if (e.xproperty.atom == pid_atom_ && guest_ == 0) Consider(e.xproperty.window);
          break;
        case MapNotify:
          if (e.xmap.window == guest_) {
            XSetInputFocus(display_, guest_, RevertToParent, CurrentTime);
          } else if (guest_ == 0 && e.xmap.event == root_) {
            Consider(e.xmap.window);
          }
          break;
        case ConfigureNotify:
          if (guest_ != 0 && (e.xconfigure.window == guest_ || e.xconfigure.window == host_))
            Centre();
          break;
        case DestroyNotify:
          if (e.xdestroywindow.window == guest_) guest_ = 0;
          break;
        case KeyPress:
          brk = pid_ != 0;
          break;
        default:
          break;
      }
    }
    XFlush(display_);
    return brk;
  }

 private:
  void Release() {
    if (pid_ == 0) return;
    pid_ = 0;
    guest_ = 0;
    XSelectInput(display_, root_, NoEventMask);
    XSelectInput(display_, host_, NoEventMask);
    XUngrabKey(display_, AnyKey, AnyModifier, host_);
    XWindowAttributes host{};
    if (XGetWindowAttributes(display_, host_, &host) != 0 && host.map_state == IsViewable)
      XSetInputFocus(display_, host_, RevertToParent, CurrentTime);
    XSync(display_, True);
  }

  // Ctrl+C and Ctrl+Break, whatever Caps Lock and Num Lock are.
  static std::array<std::pair<KeySym, unsigned int>, 8> BreakKeys() {
    std::array<std::pair<KeySym, unsigned int>, 8> keys{};
    std::size_t n = 0;
    for (const KeySym sym : {XK_c, XK_Pause}) {
      for (const unsigned int locks :
           {0u, 0u + LockMask, 0u + Mod2Mask, 0u + (LockMask | Mod2Mask)})
        keys[n++] = {sym, ControlMask | locks};
    }
    return keys;
  }

  void Watch(Window window) {
    XSelectInput(display_, window, PropertyChangeMask | StructureNotifyMask);
    Consider(window);
  }

  int PidOf(Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    int pid = 0;
    if (XGetWindowProperty(display_, window, pid_atom_, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
      if (format == 32 && count == 1) pid = static_cast<int>(*reinterpret_cast<long*>(data));
      XFree(data);
    }
    return pid;
  }

  void Consider(Window window) {
    if (guest_ != 0 || pid_ == 0 || PidOf(window) != pid_) return;
    guest_ = window;
    XSelectInput(display_, guest_, StructureNotifyMask);
    // A window manager leaves it alone from now on; it lives inside ours.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    XChangeWindowAttributes(display_, guest_, CWOverrideRedirect, &attributes);
    XReparentWindow(display_, guest_, host_, 0, 0);
    Centre();
    XWindowAttributes now{};
    if (XGetWindowAttributes(display_, guest_, &now) != 0 && now.map_state == IsViewable)
      XSetInputFocus(display_, guest_, RevertToParent, CurrentTime);
  }

  void Centre() {
    XWindowAttributes host{}, guest{};
    if (XGetWindowAttributes(display_, host_, &host) == 0 ||
        XGetWindowAttributes(display_, guest_, &guest) == 0)
      return;
    const int x = (host.width - guest.width) / 2, y = (host.height - guest.height) / 2;
    if (x != guest.x || y != guest.y) XMoveWindow(display_, guest_, x, y);
  }

  Display* display_;
  Window host_;
  Window root_ = 0;
  Atom pid_atom_ = 0;
  int pid_ = 0;
  Window guest_ = 0;
};

}  // namespace

std::unique_ptr<X11Guest> X11Guest::Open(SDL_Window* host) {
  SDL_SysWMinfo info{};
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(host, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11)
    return nullptr;
  Display* display = XOpenDisplay(DisplayString(info.info.x11.display));
  if (display == nullptr) return nullptr;
  return std::make_unique<Guest>(display, info.info.x11.window);
}

}  // namespace krs
