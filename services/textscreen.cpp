/*
 * Emulates a text terminal on libvterm and draws its cells into the shell's picture with the PC's
 * 16 colours and code page 437 glyphs. A program's output passes through the DOS text decoder,
 * then in pieces through the guard, and reaches libvterm as UTF-8. Keys go the other way: libvterm
 * turns each into the bytes a program expects. Both those bytes and the reports a program asks for
 * come out of one callback, which a flag steers to the right buffer. The free functions share one
 * terminal and one decoder, so a reset has to clear both.
 */
#include "services/textscreen.h"

#include <vterm.h>

#include <algorithm>
#include <memory>

#include "services/dostext.h"
#include "services/font.h"
#include "services/keys.h"
#include "services/painter.h"
#include "services/vterm_guard.h"

namespace krs {
namespace {

// Half the height the text rows leave over, so the text lies centred between equal bands.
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
    // No damage or cursor callbacks: libvterm would call them for every character, and any
    // output is taken as a change (the presenter sends only what did change); the cursor's place
    // is asked for when the screen is drawn.
    static const VTermScreenCallbacks callbacks = {
        .damage = nullptr,
        .moverect = nullptr,
        .movecursor = nullptr,
        .settermprop = &Terminal::SetTermProp,
        .bell = nullptr,
        .resize = nullptr,
        .sb_pushline = nullptr,
        .sb_popline = nullptr,
    };
    // libvterm keeps the pointer and not a copy, which is why the table is static.
    vterm_screen_set_callbacks(screen_, &callbacks, this);
    vterm_screen_reset(screen_, 1);
  }

  void Reset() {
    // CAN ends any sequence the last program left open; its unsent reports go too.
    vterm_input_write(vt_.get(), "\x18", 1);
    // The CAN above went straight to libvterm, so the guard has not seen it and is reset by
    // itself.
    guard_.Reset();
    replies_.clear();
    vterm_screen_reset(screen_, 1);
    changed_ = true;
  }
  void Feed(std::string_view bytes) {
    // libvterm decodes text into a stack array as long as the write it is given.
    constexpr std::size_t kPiece = 4096;
    // 10000 bytes go in as 4096, 4096 and 1808; substr shortens the last piece.
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
      guard_.Filter(bytes.substr(at, kPiece), piece_);
      if (!piece_.empty()) vterm_input_write(vt_.get(), piece_.data(), piece_.size());
    }
    // The decoder can return nothing for bytes it is given; such a feed asks for no redraw.
    changed_ = changed_ || !bytes.empty();
  }

  // libvterm hands over a key's bytes through Output, called before the keyboard call returns.
  // While keying_ is set they land in key_ and not among the replies. The result is empty for a
  // key that has no bytes.
  std::string KeyBytes(const KeyEvent& key) {
    key_.clear();
    keying_ = true;
    SendKey(key);
    keying_ = false;
    return key_;
  }
  // A character code takes precedence; the scan code counts only when the code is 0. Must run
  // under KeyBytes, which clears key_ and sets keying_.
  void SendKey(const KeyEvent& key) {
    const auto mod = VTERM_MOD_NONE;
    if (key.code != 0) {
      switch (key.code) {
        case key::Enter:
          vterm_keyboard_key(vt_.get(), VTERM_KEY_ENTER, mod);
          break;
        case key::Backspace:
          vterm_keyboard_key(vt_.get(), VTERM_KEY_BACKSPACE, mod);
          break;
        case key::Tab:
          vterm_keyboard_key(vt_.get(), VTERM_KEY_TAB, mod);
          break;
        case key::Escape:
          vterm_keyboard_key(vt_.get(), VTERM_KEY_ESCAPE, mod);
          break;
        default:
          if (key.code < 32) {
            key_.push_back(static_cast<char>(key.code));  // a control character as typed
          } else {
            // Sent as UTF-8, as set in the constructor: code 130 (é) becomes U+00E9, the bytes C3
            // A9.
            vterm_keyboard_unichar(vt_.get(), UnicodeFromCp437(key.code), mod);
          }
      }
      return;
    }
    VTermKey k = VTERM_KEY_NONE;
    switch (key.scan) {
      case scan::Up:
        k = VTERM_KEY_UP;
        break;
      case scan::Down:
        k = VTERM_KEY_DOWN;
        break;
      case scan::Left:
        k = VTERM_KEY_LEFT;
        break;
      case scan::Right:
        k = VTERM_KEY_RIGHT;
        break;
      case scan::Home:
        k = VTERM_KEY_HOME;
        break;
      case scan::End:
        k = VTERM_KEY_END;
        break;
      case scan::PageUp:
        k = VTERM_KEY_PAGEUP;
        break;
      case scan::PageDown:
        k = VTERM_KEY_PAGEDOWN;
        break;
      case scan::Insert:
        k = VTERM_KEY_INS;
        break;
      case scan::Delete:
        k = VTERM_KEY_DEL;
        break;
      case scan::F11:
        k = static_cast<VTermKey>(VTERM_KEY_FUNCTION(11));
        break;
      case scan::F12:
        k = static_cast<VTermKey>(VTERM_KEY_FUNCTION(12));
        break;
      default:
        // Relies on F1 to F10 having consecutive scan codes: F3 is F1 + 2 and gives function key
        // 3.
        if (key.scan >= scan::F1 && key.scan <= scan::F10)
          k = static_cast<VTermKey>(VTERM_KEY_FUNCTION(key.scan - scan::F1 + 1));
    }
    if (k != VTERM_KEY_NONE) vterm_keyboard_key(vt_.get(), k, mod);
  }

  void Render(Pixels& out) {
    VTermPos cursor{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_.get()), &cursor);
    Painter painter(out);
    painter.Clear(0);
    for (int row = 0; row < kTextRows; ++row) {
      for (int col = 0; col < kTextColumns; ++col) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
        std::uint8_t fg = Colour(cell.fg, 7);
        std::uint8_t bg = Colour(cell.bg, 0);
        // Bold is shown as the bright half of the palette: red 4 becomes 12, while a colour
        // already bright stays as it is.
        if (cell.attrs.bold && fg < 8) fg = static_cast<std::uint8_t>(fg + 8);
        // After the bold step, so that the brightness moves to the background with the text
        // colour.
        if (cell.attrs.reverse) std::swap(fg, bg);
        // An empty cell holds 0 and is drawn as a space; combining marks after the first character
        // are not drawn.
        const std::uint8_t code = cell.chars[0] ? Cp437FromUnicode(cell.chars[0]) : ' ';
        GlyphRows glyph = Glyph(code);
        // The cursor: the cell's two bottom rows in the text colour.
        if (cursor_visible_ && row == cursor.row && col == cursor.col) glyph[14] = glyph[15] = 0xFF;
        painter.Glyph(col * kCellWidth, kTop + row * kCellHeight, glyph, fg, bg);
      }
    }
    changed_ = false;
  }

  // Code page 437 bytes, one for each column, with the blanks at the end kept.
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
  std::string_view replies() const { return replies_; }
  void RepliesSent() { replies_.clear(); }

 private:
  std::uint8_t Colour(VTermColor c, std::uint8_t fallback) const {
    if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return fallback;
    if (VTERM_COLOR_IS_INDEXED(&c)) {
      const int i = c.indexed.idx;
      // The low three bits pick the hue, bit 3 the brightness: index 9 gives kAnsiToPc[1] + 8 =
      // 12. Indexes from 16 on are matched by their RGB value below.
      if (i < 16)
        return static_cast<std::uint8_t>(kAnsiToPc[static_cast<std::size_t>(i & 7)] + (i & 8));
    }
    vterm_screen_convert_color_to_rgb(screen_, &c);
    // The nearest of the 16 colours.
    int best = 0;
    // Negative until the first colour is measured; on a tie the lower number stays.
    long best_distance = -1;
    for (int i = 0; i < 16; ++i) {
      const Rgb p = kDefaultPalette[static_cast<std::size_t>(i)];
      const long dr = c.rgb.red - To8Bit(p.r), dg = c.rgb.green - To8Bit(p.g),
                 db = c.rgb.blue - To8Bit(p.b);
      const long d = dr * dr + dg * dg + db * db;
      if (best_distance < 0 || d < best_distance) best = i, best_distance = d;
    }
    return static_cast<std::uint8_t>(best);
  }

  // What libvterm sends: a key's bytes while KeyBytes asks for them, otherwise a report the
  // program asked for. Each report comes whole; one that does not fit is dropped whole.
  static void Output(const char* s, size_t len, void* user) {
    auto* self = static_cast<Terminal*>(user);
    if (self->keying_) {
      self->key_.append(s, len);
    } else if (self->replies_.size() + len <= kMaxReplyBytes) {
      self->replies_.append(s, len);
    }
  }
  static int SetTermProp(VTermProp prop, VTermValue* val, void* user) {
    auto* self = static_cast<Terminal*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible_ = val->boolean != 0;
    self->changed_ = true;
    return 1;
  }

  std::unique_ptr<VTerm, VTermDeleter> vt_;
  // Belongs to vt_ and is freed with it.
  VTermScreen* screen_ = nullptr;
  VtermGuard guard_;
  std::string piece_;  // the guarded output, kept to keep its capacity
  std::string key_;
  bool keying_ = false;
  std::string replies_;
  bool cursor_visible_ = true;
  bool changed_ = true;
};

Terminal terminal;
DosTextDecoder dos_text;

}  // namespace

void TextReset() {
  // Otherwise bytes held from the last program would come out ahead of the next one's.
  dos_text.Reset();
  terminal.Reset();
}
void TextFeed(std::string_view bytes) {
  terminal.Feed(dos_text.Decode(bytes));
}

void TextPut(int column, int row, char ch) {
  if (column < 0 || column >= kTextColumns || row < 0 || row >= kTextRows) return;
  terminal.Feed(dos_text.Flush());  // the program's last bytes come first
  // Cursor positions count from 1: column 4, row 2 sends ESC [3;5H. The character is already UTF-8
  // here and so bypasses the decoder; it takes the colours in force and leaves the cursor behind
  // it.
  terminal.Feed("\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H" +
                Utf8FromCp437(static_cast<std::uint8_t>(ch)));
}

// The view points into the terminal's buffer: use it before the next feed, reset or
// TextRepliesSent.
std::string_view TextReplies() {
  return terminal.replies();
}
void TextRepliesSent() {
  terminal.RepliesSent();
}

std::string TextKeyBytes(const KeyEvent& key) {
  return terminal.KeyBytes(key);
}
void TextRender(Pixels& out) {
  terminal.Render(out);
}
std::string TextRow(int row) {
  return terminal.Row(row);
}
// True from any output until the next TextRender, even when the picture would come out the same.
bool TextChanged() {
  return terminal.changed();
}

}  // namespace krs
