// Supports: presenting through the window surface (software, no GL), integer scaling with
// letterboxing, Alt+Enter full screen, the host cursor as the pointer, text input in CP437,
// function and cursor keys as scan codes, Ctrl+C / Ctrl+Break / closing as a break request.
#include "services/sdl/sdl_backend.h"

#include <SDL.h>
#include <poll.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>

#include "services/font.h"
#include "services/keys.h"
#include "services/sdl/pc_keys.h"
#include "services/sdl/presenter.h"
#include "services/sdl/signals.h"
#include "services/sdl/wayland_window.h"
#include "services/sdl/window_icon.h"
#include "services/sdl/x11_canvas.h"
#include "services/sdl/x11_lost.h"
#include "services/sdl/x11_put.h"
#include "services/sdl/x11_wait.h"
#include "services/utf8.h"

namespace krs {
namespace {

SDL_Cursor* MakeArrow() {
  std::array<Uint8, 32> data{}, mask{};
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const char c = kArrow[static_cast<std::size_t>(y)][x];
      const auto bit = static_cast<Uint8>(0x80 >> (x % 8));
      const auto at = static_cast<std::size_t>(y * 2 + x / 8);
      if (c == 'X') data[at] |= bit;
      if (c != ' ') mask[at] |= bit;
    }
  }
  return SDL_CreateCursor(data.data(), mask.data(), 16, 16, 0, 0);
}

std::uint8_t ScanCode(SDL_Keycode key) {
  switch (key) {
    case SDLK_UP:
      return scan::Up;
    case SDLK_DOWN:
      return scan::Down;
    case SDLK_LEFT:
      return scan::Left;
    case SDLK_RIGHT:
      return scan::Right;
    case SDLK_HOME:
      return scan::Home;
    case SDLK_END:
      return scan::End;
    case SDLK_PAGEUP:
      return scan::PageUp;
    case SDLK_PAGEDOWN:
      return scan::PageDown;
    case SDLK_INSERT:
      return scan::Insert;
    case SDLK_DELETE:
      return scan::Delete;
    case SDLK_F11:
      return scan::F11;
    case SDLK_F12:
      return scan::F12;
    default:
      if (key >= SDLK_F1 && key <= SDLK_F10)
        return static_cast<std::uint8_t>(scan::F1 + (key - SDLK_F1));
      return 0;
  }
}

InputEvent Of(InputEvent::Kind kind) {
  InputEvent ev;
  ev.kind = kind;
  return ev;
}

bool Set(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

// The video drivers worth trying: X11 when DISPLAY is set, Wayland when its socket can be
// found. Without XDG_RUNTIME_DIR libwayland only prints noise ahead of the shell's message.
std::string VideoDrivers() {
  std::string drivers = Set("DISPLAY") ? "x11" : "";
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (Set("XDG_RUNTIME_DIR") || (wayland != nullptr && wayland[0] == '/'))
    drivers += drivers.empty() ? "wayland" : ",wayland";
  return drivers;
}

// The largest integer scale whose window, with room for a title bar, fits the usable area.
int WindowScale() {
  constexpr int kTitleBar = 32;
  SDL_Rect usable{0, 0, kWidth, kHeight};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) return 1;
  return std::max(1, std::min(usable.w / kWidth, (usable.h - kTitleBar) / kHeight));
}

}  // namespace

bool TranslateKey(int sym, int mod, InputEvent& event) {
  const bool ctrl = (mod & KMOD_CTRL) != 0;
  event = InputEvent{};
  event.kind = InputEvent::Kind::Key;
  if (sym == SDLK_PAUSE && ctrl) {
    event.kind = InputEvent::Kind::Break;
    event.typed = true;
    return true;
  }
  std::uint8_t code = 0;
  if (ctrl && sym >= SDLK_a && sym <= SDLK_z) {
    code = static_cast<std::uint8_t>(sym - SDLK_a + 1);
  } else if (sym == SDLK_RETURN || sym == SDLK_KP_ENTER) {
    code = key::Enter;
  } else if (sym == SDLK_BACKSPACE) {
    code = key::Backspace;
  } else if (sym == SDLK_ESCAPE) {
    code = key::Escape;
  } else if (sym == SDLK_TAB) {
    code = key::Tab;
  }
  event.key = KeyEvent{code, code != 0 ? std::uint8_t{0} : ScanCode(sym)};
  return code != 0 || event.key.scan != 0;  // characters come as text input instead
}

namespace {

class SdlBackend : public Backend {
 public:
  bool Open(std::string& error, const Icon& icon, void (*on_display_lost)()) {
    const std::string drivers = VideoDrivers();
    if (drivers.empty()) {
      error = "no display (DISPLAY and WAYLAND_DISPLAY are unset)";
      return false;
    }
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // SDL drops a click that comes with the focus; a window manager that focuses on a click
    // (openbox) would then take the first press on a button whenever another window had the
    // focus.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    CatchEndSignals();
    // A desktop window only: without a display SDL would otherwise fall back to the console.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
      const char* x11 = std::getenv("DISPLAY");
      const char* wayland = std::getenv("WAYLAND_DISPLAY");
      error = std::string(SDL_GetError()) + " (DISPLAY=" + (x11 ? x11 : "unset") +
              ", WAYLAND_DISPLAY=" + (wayland ? wayland : "unset") + ")";
      return false;
    }
    initialised_ = true;
    // Xlib's handler is only ever called on X11; on Wayland the drain finds the loss itself.
    EndWhenDisplayIsLost(on_display_lost);
    const int scale = WindowScale();
    window_ = SDL_CreateWindow("Korundelith Shell", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               kWidth * scale, kHeight * scale, SDL_WINDOW_RESIZABLE);
    if (window_ == nullptr) {
      error = SDL_GetError();
      return false;
    }
    // Below 1x the picture is unreadable.
    SDL_SetWindowMinimumSize(window_, kWidth, kHeight);
    SetWindowIcon(window_, icon);
    if (!OpenCanvas(error)) return false;
    x11_ = DisplayConnection(window_);
    if (x11_.fd >= 0 && !canvas_) {
      x11_put_ = std::make_unique<X11Put>(x11_);
      x11_canvas_ = X11Canvas::Open(x11_);
    }
    SDL_SetEventFilter(&SdlBackend::Admit, this);
    arrow_ = MakeArrow();
    if (arrow_ != nullptr) SDL_SetCursor(arrow_);
    SDL_ShowCursor(SDL_DISABLE);
    SDL_StartTextInput();
    return true;
  }

  ~SdlBackend() override {
    wayland_.reset();     // its buffers and queue live on SDL's display connection, as do
    x11_put_.reset();     // the X11 graphics contexts
    x11_canvas_.reset();  // and shared memory
    if (initialised_) SDL_SetEventFilter(nullptr, nullptr);
    if (arrow_ != nullptr) SDL_FreeCursor(arrow_);
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    if (initialised_) SDL_Quit();
  }

  // Sends the window only the rows that differ from what it shows; nothing when none do.
  void Present(const Pixels& pixels, const Palette& palette, Rows changed,
               const PointerView&) override {
    bool whole = false;
    if (presenter_.Take(pixels, palette, whole, changed)) Paint(whole);
  }

  // Every event the host has is taken at once, so that nothing piles up behind one that
  // means nothing here; with none pending, waits up to timeout_ms (-1: until one comes).
  InputEvent NextEvent(int timeout_ms, std::span<const int> also) override {
    if (pending_.empty()) Drain();
    // A wait that only the caller's descriptors ended brought the host nothing to drain.
    if (pending_.empty() && timeout_ms != 0 && WaitForHost(timeout_ms, also)) Drain();
    if (pending_.empty()) return {};
    InputEvent ev = pending_.front();
    pending_.pop_front();
    return ev;
  }

  void MovePointer(int x, int y) override {
    // Wayland lets no client move the host's pointer (SDL 2.26 would lock it in the window
    // instead): the shell's own position is set, the host's stays where the user left it.
    if (wayland_) return;
    const SDL_Rect r = ImageRect();
    if (SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS) {
      // The window pixel that holds the framebuffer pixel's centre, which At maps back to it.
      SDL_WarpMouseInWindow(window_, r.x + (2 * x + 1) * r.w / (2 * kWidth),
                            r.y + (2 * y + 1) * r.h / (2 * kHeight));
    }
  }

  void SetPointerShown(bool shown) override { SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE); }

 private:
  // Where the image lies in the window, centred. A window shows it at the largest integer
  // scale that fits; full screen fills the screen's height (or its width, when that is less
  // than 4:3 allows) at the picture's 4:3, whatever the scale; so does a window below 1x.
  SDL_Rect ImageRect() const {
    int w = kWidth, h = kHeight;
    SDL_GetWindowSize(window_, &w, &h);
    const int scale = std::min(w / kWidth, h / kHeight);
    int iw = kWidth * scale, ih = kHeight * scale;
    if (scale < 1 || (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0) {
      iw = std::min(w, h * kWidth / kHeight);
      ih = iw * kHeight / kWidth;
    }
    return SDL_Rect{(w - iw) / 2, (h - ih) / 2, std::max(iw, 1), std::max(ih, 1)};
  }

  void ToggleFullScreen() {
    const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    Repaint();
  }

  // Takes every event SDL has read from the host and every one the host has sent since.
  void Drain() {
    if (EndSignalArrived()) Push(Of(InputEvent::Kind::Break));
    keys_admitted_ = 0;
    SDL_PumpEvents();
    // SDL would end the shell as if closed; a lost display ends it as on X11.
    if (wayland_ && wayland_->Lost()) EndForLostDisplay();
    SDL_Event e;
    bool window_changed = false;
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
      window_changed = window_changed || e.type == SDL_WINDOWEVENT;
      Translate(e);
    }
    // SDL commits its Wayland surface only with frames of its own: what a configure brought
    // (the decorations' new buffers, the size acknowledged) waits for a commit of ours.
    if (window_changed && canvas_) wayland_->Commit();
  }

  // Blocks on the display connection, the signal pipe and `also`,
  // never on a timer. (SDL's own wait wakes itself through a message to the window, which can
  // reach the X server after the window is gone and end the program with a BadWindow error.)
  // False when the host has sent nothing meanwhile: on X11, when neither the connection nor
  // the signal pipe became readable.
  bool WaitForHost(int timeout_ms, std::span<const int> also) {
    if (wayland_) {
      WaitForWayland(timeout_ms, also);
      return true;
    }
    if (x11_.fd < 0) {
      // Other hosts give no descriptor to wait on: SDL's wait, in slices, so that a signal or
      // the caller's descriptors are seen within one.
      constexpr int kSliceMs = 10;
      SDL_Event e;
      const int slice = timeout_ms < 0 ? kSliceMs : std::min(timeout_ms, kSliceMs);
      if (SDL_WaitEventTimeout(&e, slice) == 1) Translate(e);
      return true;
    }
    // Keys shut off in a flood come back only now, with nothing else to do than take them.
    if (keys_shut_) {
      OpenKeys(x11_);
      keys_shut_ = false;
      SDL_ResetKeyboard();  // releases may have been lost meanwhile: no key stays down
    }
    if (EventsQueued(x11_)) return true;
    std::array<pollfd, 8> fds{};
    std::size_t n = 0;
    for (const int fd : {EndSignalFd(), x11_.fd}) {
      if (fd >= 0) fds[n++] = pollfd{fd, POLLIN, 0};
    }
    const std::size_t host = n;
    for (const int fd : also) {
      if (fd >= 0 && n < fds.size()) fds[n++] = pollfd{fd, POLLIN, 0};
    }
    if (::poll(fds.data(), n, timeout_ms) < 0) return true;
    return std::any_of(fds.begin(), fds.begin() + static_cast<std::ptrdiff_t>(host),
                       [](const pollfd& fd) { return fd.revents != 0; });
  }

  // SDL repeats a held key itself on Wayland, when its events are pumped: while such a key
  // is down the wait lasts a slice at most, so that repeats come at the compositor's rate.
  void WaitForWayland(int timeout_ms, std::span<const int> also) {
    constexpr int kRepeatSliceMs = 10;
    std::array<int, 15> fds{};
    std::size_t n = 0;
    fds[n++] = EndSignalFd();
    for (const int fd : also) {
      if (n < fds.size()) fds[n++] = fd;
    }
    if (RepeatingKeyDown())
      timeout_ms = timeout_ms < 0 ? kRepeatSliceMs : std::min(timeout_ms, kRepeatSliceMs);
    wayland_->Wait(std::span<const int>(fds.data(), n), timeout_ms);
  }

  static bool RepeatingKeyDown() {
    int n = 0;
    const Uint8* down = SDL_GetKeyboardState(&n);
    for (int i = 0; i < n; ++i) {
      const bool modifier = (i >= SDL_SCANCODE_LCTRL && i <= SDL_SCANCODE_RGUI) ||
                            i == SDL_SCANCODE_CAPSLOCK || i == SDL_SCANCODE_NUMLOCKCLEAR ||
                            i == SDL_SCANCODE_SCROLLLOCK;
      if (down[i] != 0 && !modifier) return true;
    }
    return false;
  }

  // Where frames go: the window surface where SDL gives one, else (Wayland) shared memory of
  // our own. A window that could never show a frame is an error, not an invisible window.
  bool OpenCanvas(std::string& error) {
    const bool surface = SDL_GetWindowSurface(window_) != nullptr;
    const std::string why = surface ? "" : SDL_GetError();
    wayland_ = WaylandWindow::Open(window_, error);
    if (!error.empty()) return false;
    canvas_ = !surface && wayland_ != nullptr;
    if (surface || canvas_) return true;
    error = "the window has no surface to draw on (" + why + ")";
    return false;
  }
  // On X11, memory shared with the server where it can be had for the window's size, else
  // SDL's surface from then on; `fresh`: a picture of which nothing is shown yet.
  SDL_Surface* Target(bool& fresh) {
    fresh = false;
    if (canvas_) return wayland_->Canvas();
    if (x11_canvas_) {
      int w = 0, h = 0;
      SDL_GetWindowSize(window_, &w, &h);
      if (SDL_Surface* shared = x11_canvas_->Canvas(w, h, fresh)) return shared;
      x11_canvas_.reset();
      fresh = true;
    }
    return SDL_GetWindowSurface(window_);
  }
  void Send(const SDL_Surface& surface, bool whole) {
    const std::vector<SDL_Rect>& rects = presenter_.Rects();
    if (canvas_) {
      wayland_->Show(rects, whole);
    } else if (x11_canvas_ && (whole || !X11Put::Small(rects))) {
      const SDL_Rect all{0, 0, surface.w, surface.h};
      x11_canvas_->Show(whole ? std::span<const SDL_Rect>(&all, 1) : std::span(rects));
    } else if (whole) {
      SDL_UpdateWindowSurface(window_);
    } else if (!rects.empty()) {
      if (x11_put_ && X11Put::Small(rects) && x11_put_->Put(surface, rects)) return;
      SDL_UpdateWindowSurfaceRects(window_, rects.data(), static_cast<int>(rects.size()));
    }
  }

  // SDL's event filter: passes at most kKeysPerDrain key events from one drain of the host's
  // queue and drops the rest. On X11 the first one dropped also shuts the window's keys off at
  // the server until the backend next waits, so that a flood stops reaching SDL, whose drain
  // then ends: each drain takes a bounded batch, and the signal pipe is read between them.
  // Keys are shut off too as soon as Xlib holds more than kHeld events: SDL scans all it holds
  // for each key released, and reads in what has come meanwhile, so a flood that outpaces it
  // grows what it holds, and slows it, without end.
  static int Admit(void* self_pointer, SDL_Event* e) {
    constexpr int kKeysPerDrain = 128;
    constexpr int kHeld = 256;
    auto* self = static_cast<SdlBackend*>(self_pointer);
    if (e->type != SDL_KEYDOWN && e->type != SDL_KEYUP && e->type != SDL_TEXTINPUT) return 1;
    if (++self->keys_admitted_ <= kKeysPerDrain && EventsHeld(self->x11_) <= kHeld) return 1;
    if (!self->keys_shut_ && self->x11_.fd >= 0) {
      ShutKeys(self->x11_);
      self->keys_shut_ = true;
    }
    return 0;
  }

  // The rows taken into the window's target, then sent: those painted, or the whole window.
  void Paint(bool whole) {
    bool fresh = false;
    SDL_Surface* surface = Target(fresh);
    if (surface == nullptr) return;
    if (fresh) {
      presenter_.TakeAll();
      whole = true;
    }
    switch (presenter_.Paint(surface, ImageRect(), whole)) {
      case Presenter::Painted::Rows:
        Send(*surface, whole);
        break;
      case Presenter::Painted::Converted:
        SDL_UpdateWindowSurface(window_);
        break;
      case Presenter::Painted::Nothing:
        break;
    }
  }

  void Repaint() {
    presenter_.TakeAll();
    Paint(true);
  }

  // Queues a translated event. Motion and other host events that follow their own kind are
  // merged into one: only the last position matters, and a flood of them takes no memory.
  void Push(InputEvent ev) {
    const bool merges = ev.kind == InputEvent::Kind::Motion || ev.kind == InputEvent::Kind::Host;
    if (merges && !pending_.empty() && pending_.back().kind == ev.kind) {
      pending_.back() = ev;
    } else {
      pending_.push_back(ev);
    }
  }

  // A window position as the framebuffer pixel drawn there.
  InputEvent At(InputEvent::Kind kind, int x, int y) const {
    const SDL_Rect r = ImageRect();
    InputEvent ev;
    ev.kind = kind;
    ev.x = static_cast<std::int16_t>(SourcePixel(x - r.x, kWidth, r.w));
    ev.y = static_cast<std::int16_t>(SourcePixel(y - r.y, kHeight, r.h));
    return ev;
  }

  void PushKey(std::uint8_t code, std::uint8_t scan = 0) {
    InputEvent ev;
    ev.kind = InputEvent::Kind::Key;
    ev.key = KeyEvent{code, scan};
    Push(ev);
  }

  void Translate(const SDL_Event& e) {
    switch (e.type) {
      case SDL_QUIT:
        Push(Of(InputEvent::Kind::Break));
        break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
            e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
          Repaint();
        Push(Of(InputEvent::Kind::Host));
        break;
      case SDL_MOUSEMOTION:
        Push(At(InputEvent::Kind::Motion, e.motion.x, e.motion.y));
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        InputEvent ev =
            At(e.type == SDL_MOUSEBUTTONDOWN ? InputEvent::Kind::Press : InputEvent::Kind::Release,
               e.button.x, e.button.y);
        if (e.button.button == SDL_BUTTON_LEFT) {
          ev.button = LeftButton;
        } else if (e.button.button == SDL_BUTTON_RIGHT) {
          ev.button = RightButton;
        } else if (e.button.button == SDL_BUTTON_MIDDLE) {
          ev.button = MiddleButton;
        } else {
          Push(Of(InputEvent::Kind::Host));
          break;
        }
        Push(ev);
        break;
      }
      case SDL_TEXTINPUT:
        for (const char32_t u : utf8::DecodeAll(e.text.text)) PushKey(Cp437FromUnicode(u));
        break;
      case SDL_KEYDOWN:
        Key(e.key.keysym);
        break;
      case SDL_KEYUP:
        PushPcKey(e.key.keysym.scancode, false);
        break;
      default:  // the wheel, focus and the rest
        Push(Of(InputEvent::Kind::Host));
        break;
    }
  }

  void Key(const SDL_Keysym& k) {
    const bool alt = (k.mod & KMOD_ALT) != 0;
    if (alt && (k.sym == SDLK_RETURN || k.sym == SDLK_KP_ENTER)) {
      ToggleFullScreen();
      return;
    }
    PushPcKey(k.scancode, true);
    InputEvent ev;
    if (TranslateKey(k.sym, k.mod, ev)) Push(ev);
  }

  void PushPcKey(SDL_Scancode scancode, bool down) {
    InputEvent ev;
    ev.kind = InputEvent::Kind::PcKey;
    if (PcKeyOf(scancode, down, ev.pc)) Push(ev);
  }

  bool initialised_ = false;
  SDL_Window* window_ = nullptr;
  SDL_Cursor* arrow_ = nullptr;
  X11Connection x11_;                       // fd -1 on other hosts
  std::unique_ptr<WaylandWindow> wayland_;  // null on other hosts
  std::unique_ptr<X11Put> x11_put_;         // null on other hosts
  std::unique_ptr<X11Canvas> x11_canvas_;   // null without memory shared with the X server
  bool canvas_ = false;     // frames go to wayland_'s canvas: SDL has no window surface
  int keys_admitted_ = 0;   // key events SDL queued in this drain
  bool keys_shut_ = false;  // the X server sends no keys until the backend next waits
  Presenter presenter_;
  std::deque<InputEvent> pending_;
};

}  // namespace

std::unique_ptr<Backend> OpenSdlWindow(std::string& error, const Icon& icon,
                                       void (*on_display_lost)()) {
  auto backend = std::make_unique<SdlBackend>();
  if (!backend->Open(error, icon, on_display_lost)) return nullptr;
  return backend;
}

}  // namespace krs
