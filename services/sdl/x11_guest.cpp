// Why reparenting: SDL 1.2 (DOSBox 0.74) draws into a foreign window named by SDL_WINDOWID
// but then selects no events on it, so no key ever reaches the emulator. Its own top-level
// window, moved into ours and given the focus, keeps all of its input handling.
#include "services/sdl/x11_guest.h"

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>
#include <vector>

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

// Keys typed before the guest's window is ready wait at most this many: a bound on memory.
constexpr std::size_t kMostWaitingKeys = 256;
// Between two of them given to the guest at once: one of the emulator's 1 ms ticks and more.
constexpr std::chrono::microseconds kKeyGap{2000};

class Embedding : public X11Guest {
 public:
  Embedding(Display* display, Window host) : display_(display), host_(host) {
    root_ = DefaultRootWindow(display_);
    pid_atom_ = XInternAtom(display_, "_NET_WM_PID", False);
    ready_atom_ = XInternAtom(display_, kGuestReadyProperty, False);
    g_guest_display = display_;
    g_previous_handler = XSetErrorHandler(&IgnoreGuestErrors);
  }
  Embedding(const Embedding&) = delete;
  Embedding& operator=(const Embedding&) = delete;
  ~Embedding() override {
    Release();
    XSetErrorHandler(g_previous_handler);
    g_guest_display = nullptr;
    XCloseDisplay(display_);
  }

  void Begin(const Guest& guest, const GuestPlace& place) override {
    Release();
    pid_ = guest.pid;
    marks_ready_ = guest.marks_ready;
    place_ = place;
    XSelectInput(display_, root_, SubstructureNotifyMask);
    // Keys typed until the guest's window is settled wait for it. For a guest that marks the
    // window it keeps they come here whatever window of its the pointer is over (keys go to the
    // window under the pointer inside the one with the focus); any other may open its window
    // where it is not taken in, and keeps the keyboard.
    XSelectInput(display_, host_, StructureNotifyMask | KeyPressMask | KeyReleaseMask);
    if (marks_ready_)
      XGrabKeyboard(display_, host_, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    for (const auto& [sym, mods] : FullScreenKeys()) {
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

  void Place(const GuestPlace& place) override {
    XWindowAttributes guest{};
    const bool fills = guest_ != 0 && XGetWindowAttributes(display_, guest_, &guest) != 0 &&
                       guest.width == place_.width && guest.height == place_.height;
    place_ = place;
    if (fills) {
      XMoveResizeWindow(display_, guest_, place_.x, place_.y, static_cast<unsigned>(place_.width),
                        static_cast<unsigned>(place_.height));
    } else if (guest_ != 0) {
      Centre();
    }
    // A change of the shell's window (full screen, above all without a window manager) may
    // have taken the focus.
    if (settled_) XSetInputFocus(display_, guest_, RevertToParent, CurrentTime);
    XFlush(display_);
  }

  void End() override { Release(); }

  X11Connection Connection() const override { return {display_, ConnectionNumber(display_)}; }

  bool Poll() override {
    bool full_screen = false;
    while (XPending(display_) > 0) {
      XEvent e;
      XNextEvent(display_, &e);
      switch (e.type) {
        case CreateNotify:
          if (e.xcreatewindow.parent == root_) Watch(e.xcreatewindow.window);
          break;
        case PropertyNotify:
          if (e.xproperty.atom == pid_atom_) Consider(e.xproperty.window);
          if (e.xproperty.atom == ready_atom_ && e.xproperty.window == guest_) Settle();
          break;
        case MapNotify:
          if (e.xmap.window == guest_) {
            Settle();
          } else if (e.xmap.event == root_) {
            Consider(e.xmap.window);
          }
          break;
        case ConfigureNotify:
          if (guest_ != 0 && e.xconfigure.window == guest_) Centre();
          break;
        case DestroyNotify:
          if (e.xdestroywindow.window == guest_) guest_ = 0;
          break;
        case KeyPress:
        case KeyRelease:
          if (IsFullScreenKey(e.xkey)) {
            // The key's grab would take the keys after it too, Alt's release among them.
            if (e.type == KeyPress && settled_) XUngrabKeyboard(display_, e.xkey.time);
            full_screen = full_screen || (e.type == KeyPress && WindowManagerDoesFullScreen());
          } else if (pid_ != 0) {
            Pass(e.xkey);
          }
          break;
        default:
          break;
      }
    }
    XFlush(display_);
    return full_screen;
  }

 private:
  void Release() {
    if (pid_ == 0) return;
    pid_ = 0;
    guest_ = 0;
    settled_ = false;
    waiting_.clear();
    pressed_.clear();
    XSelectInput(display_, root_, NoEventMask);
    XSelectInput(display_, host_, NoEventMask);
    XUngrabKeyboard(display_, CurrentTime);
    XUngrabKey(display_, AnyKey, AnyModifier, host_);
    XWindowAttributes host{};
    if (XGetWindowAttributes(display_, host_, &host) != 0 && host.map_state == IsViewable)
      XSetInputFocus(display_, host_, RevertToParent, CurrentTime);
    XSync(display_, True);
  }

  // Alt+Enter, whatever Caps Lock and Num Lock are.
  static std::array<std::pair<KeySym, unsigned int>, 8> FullScreenKeys() {
    std::array<std::pair<KeySym, unsigned int>, 8> keys{};
    std::size_t n = 0;
    for (const KeySym sym : {XK_Return, XK_KP_Enter}) {
      for (const unsigned int locks :
           {0u, 0u + LockMask, 0u + Mod2Mask, 0u + (LockMask | Mod2Mask)})
        keys[n++] = {sym, Mod1Mask | locks};
    }
    return keys;
  }
  // Without a window manager that makes windows full screen SDL cannot either, and trying it
  // takes the keyboard focus from the guest in the middle of the Alt key.
  bool WindowManagerDoesFullScreen() {
    const Atom supported = XInternAtom(display_, "_NET_SUPPORTED", False);
    const Atom full = XInternAtom(display_, "_NET_WM_STATE_FULLSCREEN", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(display_, root_, supported, 0, 1024, False, XA_ATOM, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
      const auto* atoms = reinterpret_cast<const Atom*>(data);
      found = format == 32 && std::find(atoms, atoms + count, full) != atoms + count;
      XFree(data);
    }
    return found;
  }
  bool IsFullScreenKey(XKeyEvent& key) {
    const KeySym sym = XLookupKeysym(&key, 0);
    return (key.state & Mod1Mask) != 0 && (sym == XK_Return || sym == XK_KP_Enter);
  }

  // A key that came to the shell's window: the guest's once its window is settled, kept for it
  // until then. A release whose press did not come here (a synthetic typist's) is dropped:
  // before a press of the same key SDL 1.2 would take the pair for a repeat and drop both.
  void Pass(const XKeyEvent& key) {
    const auto pressed = std::find(pressed_.begin(), pressed_.end(), key.keycode);
    if (key.type == KeyPress && pressed == pressed_.end()) pressed_.push_back(key.keycode);
    if (key.type == KeyRelease) {
      if (pressed == pressed_.end()) return;
      pressed_.erase(pressed);
    }
    if (settled_) {
      Send(key);
    } else if (waiting_.size() < kMostWaitingKeys) {
      waiting_.push_back(key);
    }
  }
  // SDL 1.2 (the guest that marks its window) takes the key state a KeymapNotify reports, at
  // each entry of the pointer and each focus, without events, and drops a key event that does
  // not change its state: a key handed over that was down at such a moment would be lost. So
  // each key goes after its opposite, which makes it a change whatever SDL holds; DOSBox
  // ignores the opposite, its own state being that already. (2 ms apart: a release and a press
  // of one key closer than that are an auto-repeat to SDL 1.2.)
  void Send(const XKeyEvent& key) {
    if (marks_ready_) {
      XKeyEvent opposite = key;
      opposite.type = key.type == KeyPress ? KeyRelease : KeyPress;
      opposite.time = key.time - 2;
      Post(opposite);
    }
    Post(key);
  }
  void Post(XKeyEvent key) {
    key.window = guest_;
    key.subwindow = None;
    XEvent e{};
    e.xkey = key;
    XSendEvent(display_, guest_, False, key.type == KeyPress ? KeyPressMask : KeyReleaseMask, &e);
  }

  void Watch(Window window) {
    XSelectInput(display_, window, PropertyChangeMask | StructureNotifyMask);
    Consider(window);
  }

  long Cardinal(Window window, Atom property) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long value = 0;
    if (XGetWindowProperty(display_, window, property, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
      if (format == 32 && count == 1) value = *reinterpret_cast<long*>(data);
      XFree(data);
    }
    return value;
  }

  // A window of the guest's process is taken in, a newer one in place of the one before (DOSBox
  // opens new windows as it starts).
  void Consider(Window window) {
    if (pid_ == 0 || window == guest_ || Cardinal(window, pid_atom_) != pid_) return;
    guest_ = window;
    settled_ = false;
    XSelectInput(display_, guest_, StructureNotifyMask | PropertyChangeMask);
    // A window manager leaves it alone from now on; it lives inside ours.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    XChangeWindowAttributes(display_, guest_, CWOverrideRedirect, &attributes);
    XReparentWindow(display_, guest_, host_, place_.x, place_.y);
    Centre();
    Settle();
  }

  // Once the guest's window is the one it keeps (any, for a guest that does not mark it) and
  // shows, the keys typed so far go to it, in order, and the focus follows them.
  void Settle() {
    if (settled_ || guest_ == 0) return;
    if (marks_ready_ && Cardinal(guest_, ready_atom_) == 0) return;
    XWindowAttributes now{};
    if (XGetWindowAttributes(display_, guest_, &now) == 0 || now.map_state != IsViewable) return;
    settled_ = true;
    // One at a time: DOSBox 0.74 loses keys of a burst.
    for (const XKeyEvent& key : waiting_) {
      Send(key);
      XFlush(display_);
      std::this_thread::sleep_for(kKeyGap);
    }
    waiting_.clear();
    // The keys typed meanwhile are still the grab's: they follow before the guest has the focus,
    // which would give it the keys typed after them first.
    PassTyped();
    XUngrabKeyboard(display_, CurrentTime);
    XSetInputFocus(display_, guest_, RevertToParent, CurrentTime);
    // Those of the instant before the keyboard was let go.
    PassTyped();
  }
  void PassTyped() {
    XSync(display_, False);
    XEvent e;
    while (XCheckWindowEvent(display_, host_, KeyPressMask | KeyReleaseMask, &e) == True) {
      if (!IsFullScreenKey(e.xkey)) Pass(e.xkey);
    }
  }

  void Centre() {
    XWindowAttributes guest{};
    if (XGetWindowAttributes(display_, guest_, &guest) == 0) return;
    const int x = place_.x + (place_.width - guest.width) / 2;
    const int y = place_.y + (place_.height - guest.height) / 2;
    if (x != guest.x || y != guest.y) XMoveWindow(display_, guest_, x, y);
  }

  Display* display_;
  Window host_;
  Window root_ = 0;
  Atom pid_atom_ = 0, ready_atom_ = 0;
  long pid_ = 0;
  bool marks_ready_ = false;
  GuestPlace place_;
  Window guest_ = 0;
  bool settled_ = false;  // the guest's window is ready and has the focus
  std::vector<XKeyEvent> waiting_;
  std::vector<unsigned int> pressed_;  // keys pressed on the shell's window, not yet released
};

}  // namespace

std::unique_ptr<X11Guest> X11Guest::Open(SDL_Window* host) {
  SDL_SysWMinfo info{};
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(host, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11)
    return nullptr;
  Display* display = XOpenDisplay(DisplayString(info.info.x11.display));
  if (display == nullptr) return nullptr;
  return std::make_unique<Embedding>(display, info.info.x11.window);
}

}  // namespace krs
