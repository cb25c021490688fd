// Supports: presenting through the window surface (software, no GL), integer scaling with
// letterboxing, Alt+Enter full screen, the host cursor as the pointer, text input in CP437,
// function and cursor keys as scan codes, Ctrl+C / Ctrl+Break / closing as a break request.
#include "services/sdl/sdl_backend.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string_view>
#include <vector>

#include "services/font.h"
#include "services/keys.h"
#include "services/sdl/x11_lost.h"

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

}  // namespace

bool TranslateKey(int sym, int mod, InputEvent& event) {
  const bool ctrl = (mod & KMOD_CTRL) != 0;
  event = InputEvent{};
  event.kind = InputEvent::Kind::Key;
  if (sym == SDLK_PAUSE && ctrl) {
    event.kind = InputEvent::Kind::Break;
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
  bool Open(std::string& error) {
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // A desktop window only: without a display SDL would otherwise fall back to the console.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,wayland");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
      const char* x11 = std::getenv("DISPLAY");
      const char* wayland = std::getenv("WAYLAND_DISPLAY");
      error = std::string(SDL_GetError()) + " (DISPLAY=" + (x11 ? x11 : "unset") +
              ", WAYLAND_DISPLAY=" + (wayland ? wayland : "unset") + ")";
      return false;
    }
    initialised_ = true;
    if (std::string_view(SDL_GetCurrentVideoDriver()) == "x11") EndWhenDisplayIsLost();
    int scale = 2;
    SDL_DisplayMode desktop{};
    if (SDL_GetDesktopDisplayMode(0, &desktop) == 0) {
      scale = std::clamp(std::min(desktop.w / kWidth, (desktop.h - 64) / kHeight), 1, 2);
    }
    window_ = SDL_CreateWindow("Korundelith Shell", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               kWidth * scale, kHeight * scale, SDL_WINDOW_RESIZABLE);
    if (window_ == nullptr) {
      error = SDL_GetError();
      return false;
    }
    SDL_SetWindowMinimumSize(window_, kWidth / 2, kHeight / 2);
    arrow_ = MakeArrow();
    if (arrow_ != nullptr) SDL_SetCursor(arrow_);
    SDL_ShowCursor(SDL_DISABLE);
    SDL_StartTextInput();
    return true;
  }

  ~SdlBackend() override {
    if (arrow_ != nullptr) SDL_FreeCursor(arrow_);
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    if (initialised_) SDL_Quit();
  }

  void Present(const Pixels& pixels, const Palette& palette, const PointerView&) override {
    frame_ = pixels;
    palette_ = palette;
    Paint();
  }

  InputEvent NextEvent(int timeout_ms) override {
    if (!pending_.empty()) {
      InputEvent ev = pending_.front();
      pending_.pop_front();
      return ev;
    }
    SDL_Event e;
    const int got = timeout_ms > 0 ? SDL_WaitEventTimeout(&e, timeout_ms) : SDL_PollEvent(&e);
    if (!got) return {};
    Translate(e);
    if (pending_.empty()) return {};
    InputEvent ev = pending_.front();
    pending_.pop_front();
    return ev;
  }

  void MovePointer(int x, int y) override {
    const SDL_Rect r = ImageRect();
    if (SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS) {
      SDL_WarpMouseInWindow(window_, r.x + x * r.w / kWidth, r.y + y * r.h / kHeight);
    }
  }

  void SetPointerShown(bool shown) override { SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE); }

 private:
  // Where the image lies in the window: the largest integer scale that fits, else the largest
  // size with the same aspect, centred.
  SDL_Rect ImageRect() const {
    int w = kWidth, h = kHeight;
    SDL_GetWindowSize(window_, &w, &h);
    const int scale = std::min(w / kWidth, h / kHeight);
    int iw = kWidth * scale, ih = kHeight * scale;
    if (scale < 1) {
      iw = std::min(w, h * kWidth / kHeight);
      ih = iw * kHeight / kWidth;
    }
    return SDL_Rect{(w - iw) / 2, (h - ih) / 2, std::max(iw, 1), std::max(ih, 1)};
  }

  void Paint() {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (surface == nullptr) return;
    const SDL_Rect r = ImageRect();
    std::array<Uint32, 16> colours{};
    for (std::size_t i = 0; i < 16; ++i) {
      const Rgb c = palette_[i];
      colours[i] = SDL_MapRGB(surface->format, To8Bit(c.r), To8Bit(c.g), To8Bit(c.b));
    }
    // Only the bars around the image need black; the image covers the rest.
    if (r.w < surface->w || r.h < surface->h)
      SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    if (surface->format->BytesPerPixel == 4) {
      // Nearest-neighbour through the palette straight into the window; a source row is
      // converted once and copied to the rows that repeat it.
      if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
      if (columns_.size() != static_cast<std::size_t>(r.w)) {
        columns_.resize(static_cast<std::size_t>(r.w));
        for (int x = 0; x < r.w; ++x) columns_[static_cast<std::size_t>(x)] = x * kWidth / r.w;
      }
      auto* base = static_cast<Uint8*>(surface->pixels);
      int previous = -1;
      Uint32* previous_row = nullptr;
      for (int y = 0; y < r.h && r.y + y < surface->h; ++y) {
        const int sy = y * kHeight / r.h;
        auto* row = reinterpret_cast<Uint32*>(base + (r.y + y) * surface->pitch) + r.x;
        if (sy == previous && previous_row != nullptr) {
          std::copy_n(previous_row, r.w, row);
          continue;
        }
        const std::uint8_t* src = &frame_[static_cast<std::size_t>(sy * kWidth)];
        if (r.w == 2 * kWidth) {  // the usual scale: two pixels at a time
          for (int x = 0; x < kWidth; ++x) {
            const std::uint64_t c = colours[src[x] & 15];
            const std::uint64_t pair = c | (c << 32);
            std::memcpy(row + 2 * x, &pair, sizeof pair);
          }
        } else if (r.w % kWidth == 0) {  // an integer scale: each source pixel fills `scale`
          const int scale = r.w / kWidth;
          for (int x = 0; x < kWidth; ++x)
            std::fill_n(row + x * scale, scale, colours[src[x] & 15]);
        } else {
          for (int x = 0; x < r.w; ++x)
            row[x] = colours[src[columns_[static_cast<std::size_t>(x)]] & 15];
        }
        previous = sy;
        previous_row = row;
      }
      if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    } else {
      // Other window formats: convert at 1x in the window's own format, then scale.
      SDL_Surface* staging =
          SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, 32, SDL_PIXELFORMAT_ARGB8888);
      if (staging == nullptr) return;
      SDL_Surface* converted = nullptr;
      auto* px = static_cast<Uint32*>(staging->pixels);
      for (std::size_t i = 0; i < frame_.size(); ++i) {
        const Rgb c = palette_[frame_[i] & 15];
        px[i] = SDL_MapRGB(staging->format, To8Bit(c.r), To8Bit(c.g), To8Bit(c.b));
      }
      converted = SDL_ConvertSurface(staging, surface->format, 0);
      SDL_FreeSurface(staging);
      if (converted == nullptr) return;
      SDL_Rect dest = r;
      SDL_BlitScaled(converted, nullptr, surface, &dest);
      SDL_FreeSurface(converted);
    }
    SDL_UpdateWindowSurface(window_);
  }

  void Push(InputEvent ev) { pending_.push_back(ev); }

  void PushKey(std::uint8_t code, std::uint8_t scan = 0) {
    InputEvent ev;
    ev.kind = InputEvent::Kind::Key;
    ev.key = KeyEvent{code, scan};
    Push(ev);
  }

  void Translate(const SDL_Event& e) {
    switch (e.type) {
      case SDL_QUIT: {
        InputEvent ev;
        ev.kind = InputEvent::Kind::Break;
        Push(ev);
        break;
      }
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
            e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
          Paint();
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        InputEvent ev;
        ev.kind =
            e.type == SDL_MOUSEBUTTONDOWN ? InputEvent::Kind::Press : InputEvent::Kind::Release;
        if (e.button.button == SDL_BUTTON_LEFT) {
          ev.button = LeftButton;
        } else if (e.button.button == SDL_BUTTON_RIGHT) {
          ev.button = RightButton;
        } else if (e.button.button == SDL_BUTTON_MIDDLE) {
          ev.button = MiddleButton;
        } else {
          break;
        }
        const SDL_Rect r = ImageRect();
        ev.x =
            static_cast<std::int16_t>(std::clamp((e.button.x - r.x) * kWidth / r.w, 0, kWidth - 1));
        ev.y = static_cast<std::int16_t>(
            std::clamp((e.button.y - r.y) * kHeight / r.h, 0, kHeight - 1));
        Push(ev);
        break;
      }
      case SDL_TEXTINPUT:
        for (const char32_t u : DecodeUtf8(e.text.text)) PushKey(Cp437FromUnicode(u));
        break;
      case SDL_KEYDOWN:
        Key(e.key.keysym);
        break;
      default:
        break;
    }
  }

  void Key(const SDL_Keysym& k) {
    const bool alt = (k.mod & KMOD_ALT) != 0;
    if (alt && (k.sym == SDLK_RETURN || k.sym == SDLK_KP_ENTER)) {
      const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
      SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
      Paint();
      return;
    }
    InputEvent ev;
    if (TranslateKey(k.sym, k.mod, ev)) Push(ev);
  }

  static std::vector<char32_t> DecodeUtf8(const char* s) {
    std::vector<char32_t> out;
    for (const auto* p = reinterpret_cast<const unsigned char*>(s); *p;) {
      char32_t u = *p;
      int extra = 0;
      if (u >= 0xF0) {
        u &= 0x07;
        extra = 3;
      } else if (u >= 0xE0) {
        u &= 0x0F;
        extra = 2;
      } else if (u >= 0xC0) {
        u &= 0x1F;
        extra = 1;
      }
      ++p;
      for (; extra > 0 && (*p & 0xC0) == 0x80; --extra, ++p) u = (u << 6) | (*p & 0x3F);
      out.push_back(u);
    }
    return out;
  }

  bool initialised_ = false;
  SDL_Window* window_ = nullptr;
  SDL_Cursor* arrow_ = nullptr;
  Pixels frame_{};
  Palette palette_{};
  std::deque<InputEvent> pending_;
  std::vector<int> columns_;  // source column of each image column
};

}  // namespace

std::unique_ptr<Backend> OpenSdlWindow(std::string& error) {
  auto backend = std::make_unique<SdlBackend>();
  if (!backend->Open(error)) return nullptr;
  return backend;
}

}  // namespace krs
