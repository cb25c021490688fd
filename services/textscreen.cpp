#include "services/textscreen.h"

#include <vterm.h>

#include <memory>

#include "services/font.h"

namespace krs {
namespace {

constexpr int kTop = (kHeight - kTextRows * kCellHeight) / 2;

// ANSI colour order to the PC's colour numbers.
constexpr std::array<std::uint8_t, 8> kAnsiToPc = {0, 4, 2, 6, 1, 5, 3, 7};

struct VTermDeleter {
  void operator()(VTerm* vt) const { vterm_free(vt); }
};

class Terminal {
 public:
  Terminal() : vt_(vterm_new(kTextRows, kTextColumns)) {
    vterm_set_utf8(vt_.get(), 1);
    vterm_output_set_callback(vt_.get(), &Terminal::Output, this);
    screen_ = vterm_obtain_screen(vt_.get());
    static const VTermScreenCallbacks callbacks = {
        .damage = &Terminal::Damage,
        .moverect = nullptr,
        .movecursor = &Terminal::MoveCursor,
        .settermprop = &Terminal::SetTermProp,
        .bell = nullptr,
        .resize = nullptr,
        .sb_pushline = nullptr,
        .sb_popline = nullptr,
    };
    vterm_screen_set_callbacks(screen_, &callbacks, this);
    vterm_screen_reset(screen_, 1);
  }

  void Reset() {
    vterm_screen_reset(screen_, 1);
    changed_ = true;
  }
  void Feed(std::string_view bytes) {
    if (!bytes.empty()) vterm_input_write(vt_.get(), bytes.data(), bytes.size());
  }

  std::string KeyBytes(const KeyEvent& key) {
    out_.clear();
    const auto mod = VTERM_MOD_NONE;
    if (key.code != 0) {
      switch (key.code) {
        case 13:
          vterm_keyboard_key(vt_.get(), VTERM_KEY_ENTER, mod);
          break;
        case 8:
          vterm_keyboard_key(vt_.get(), VTERM_KEY_BACKSPACE, mod);
          break;
        case 9:
          vterm_keyboard_key(vt_.get(), VTERM_KEY_TAB, mod);
          break;
        case 27:
          vterm_keyboard_key(vt_.get(), VTERM_KEY_ESCAPE, mod);
          break;
        default:
          if (key.code < 32) {
            out_.push_back(static_cast<char>(key.code));  // a control character as typed
          } else {
            vterm_keyboard_unichar(vt_.get(), UnicodeFromCp437(key.code), mod);
          }
      }
      return out_;
    }
    VTermKey k = VTERM_KEY_NONE;
    switch (key.scan) {
      case 72:
        k = VTERM_KEY_UP;
        break;
      case 80:
        k = VTERM_KEY_DOWN;
        break;
      case 75:
        k = VTERM_KEY_LEFT;
        break;
      case 77:
        k = VTERM_KEY_RIGHT;
        break;
      case 71:
        k = VTERM_KEY_HOME;
        break;
      case 79:
        k = VTERM_KEY_END;
        break;
      case 73:
        k = VTERM_KEY_PAGEUP;
        break;
      case 81:
        k = VTERM_KEY_PAGEDOWN;
        break;
      case 82:
        k = VTERM_KEY_INS;
        break;
      case 83:
        k = VTERM_KEY_DEL;
        break;
      case 133:
        k = static_cast<VTermKey>(VTERM_KEY_FUNCTION(11));
        break;
      case 134:
        k = static_cast<VTermKey>(VTERM_KEY_FUNCTION(12));
        break;
      default:
        if (key.scan >= 59 && key.scan <= 68)
          k = static_cast<VTermKey>(VTERM_KEY_FUNCTION(key.scan - 58));
    }
    if (k != VTERM_KEY_NONE) vterm_keyboard_key(vt_.get(), k, mod);
    return out_;
  }

  void Render(Pixels& out) {
    out.fill(0);
    for (int row = 0; row < kTextRows; ++row) {
      for (int col = 0; col < kTextColumns; ++col) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
        std::uint8_t fg = Colour(cell.fg, 7);
        std::uint8_t bg = Colour(cell.bg, 0);
        if (cell.attrs.bold && fg < 8) fg = static_cast<std::uint8_t>(fg + 8);
        if (cell.attrs.reverse) std::swap(fg, bg);
        const std::uint8_t code = cell.chars[0] ? Cp437FromUnicode(cell.chars[0]) : ' ';
        const GlyphRows& glyph = Glyph(code);
        const bool cursor = cursor_visible_ && row == cursor_.row && col == cursor_.col;
        for (int y = 0; y < kCellHeight; ++y) {
          std::uint8_t bits = glyph[static_cast<std::size_t>(y)];
          if (cursor && y >= 14) bits = 0xFF;
          std::uint8_t* line = &out[static_cast<std::size_t>(
              (kTop + row * kCellHeight + y) * kWidth + col * kCellWidth)];
          for (int x = 0; x < kCellWidth; ++x) line[x] = (bits & (0x80 >> x)) ? fg : bg;
        }
      }
    }
    changed_ = false;
  }

  std::string Row(int row) const {
    std::string text;
    for (int col = 0; col < kTextColumns; ++col) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
      text.push_back(static_cast<char>(cell.chars[0] ? Cp437FromUnicode(cell.chars[0]) : ' '));
    }
    return text;
  }

  bool changed() const { return changed_; }

 private:
  std::uint8_t Colour(VTermColor c, std::uint8_t fallback) const {
    if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return fallback;
    if (VTERM_COLOR_IS_INDEXED(&c)) {
      const int i = c.indexed.idx;
      if (i < 16)
        return static_cast<std::uint8_t>(kAnsiToPc[static_cast<std::size_t>(i & 7)] + (i & 8));
    }
    vterm_screen_convert_color_to_rgb(screen_, &c);
    // The nearest of the 16 colours.
    int best = 0;
    long best_distance = -1;
    for (int i = 0; i < 16; ++i) {
      const Rgb p = kDefaultPalette[static_cast<std::size_t>(i)];
      const long dr = c.rgb.red - p.r * 4, dg = c.rgb.green - p.g * 4, db = c.rgb.blue - p.b * 4;
      const long d = dr * dr + dg * dg + db * db;
      if (best_distance < 0 || d < best_distance) best = i, best_distance = d;
    }
    return static_cast<std::uint8_t>(best);
  }

  static void Output(const char* s, size_t len, void* user) {
    static_cast<Terminal*>(user)->out_.append(s, len);
  }
  static int Damage(VTermRect, void* user) {
    static_cast<Terminal*>(user)->changed_ = true;
    return 1;
  }
  static int MoveCursor(VTermPos pos, VTermPos, int visible, void* user) {
    auto* self = static_cast<Terminal*>(user);
    self->cursor_ = pos;
    self->cursor_visible_ = visible != 0;
    self->changed_ = true;
    return 1;
  }
  static int SetTermProp(VTermProp prop, VTermValue* val, void* user) {
    auto* self = static_cast<Terminal*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible_ = val->boolean != 0;
    self->changed_ = true;
    return 1;
  }

  std::unique_ptr<VTerm, VTermDeleter> vt_;
  VTermScreen* screen_ = nullptr;
  std::string out_;
  VTermPos cursor_{0, 0};
  bool cursor_visible_ = true;
  bool changed_ = true;
};

Terminal& TheTerminal() {
  static Terminal terminal;
  return terminal;
}

}  // namespace

void TextReset() {
  TheTerminal().Reset();
}
void TextFeed(std::string_view bytes) {
  TheTerminal().Feed(bytes);
}

void TextPut(int column, int row, char ch) {
  if (column < 0 || column >= kTextColumns || row < 0 || row >= kTextRows) return;
  std::string bytes = "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
  char32_t u = UnicodeFromCp437(static_cast<std::uint8_t>(ch));
  if (u < 32) u = ' ';
  // UTF-8 of one code point below U+10000.
  if (u < 0x80) {
    bytes.push_back(static_cast<char>(u));
  } else if (u < 0x800) {
    bytes.push_back(static_cast<char>(0xC0 | (u >> 6)));
    bytes.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else {
    bytes.push_back(static_cast<char>(0xE0 | (u >> 12)));
    bytes.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    bytes.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
  TheTerminal().Feed(bytes);
}

std::string TextKeyBytes(const KeyEvent& key) {
  return TheTerminal().KeyBytes(key);
}
void TextRender(Pixels& out) {
  TheTerminal().Render(out);
}
std::string TextRow(int row) {
  return TheTerminal().Row(row);
}
bool TextChanged() {
  return TheTerminal().changed();
}

}  // namespace krs
