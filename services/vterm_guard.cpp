#include "services/vterm_guard.h"

#include <vterm.h>

#include <algorithm>
#include <bitset>
#include <memory>

#include "services/font.h"
#include "services/utf8.h"

namespace krs {
namespace {

struct VTermDeleter {
  void operator()(VTerm* vt) const { vterm_free(vt); }
};

constexpr char32_t kCodePoints = 0x110000;
constinit std::bitset<kCodePoints> asked, adds;

// Whether libvterm adds `c` to the character before it instead of printing it in a cell of its
// own: combining marks, and what it prints nothing for. Its table is not exported, so it is
// asked on a screen of its own, once for each character.
bool AddsToTheLast(char32_t c) {
  if (c >= kCodePoints) return false;
  if (asked[c]) return adds[c];
  static const std::unique_ptr<VTerm, VTermDeleter> probe(vterm_new(1, 4));
  VTermScreen* screen = vterm_obtain_screen(probe.get());
  vterm_set_utf8(probe.get(), 1);
  vterm_screen_reset(screen, 1);
  // Separate writes, as a program's output comes: 'a', then c, then a combining acute accent
  // that stays with the 'a' unless c took a cell.
  const std::string bytes = Utf8(c);
  vterm_input_write(probe.get(), "a", 1);
  vterm_input_write(probe.get(), bytes.data(), bytes.size());
  vterm_input_write(probe.get(), "\xcc\x81", 2);
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen, VTermPos{0, 0}, &cell);
  asked[c] = true;
  adds[c] = cell.chars[1] != 0;
  return adds[c];
}

}  // namespace

void VtermGuard::Filter(std::string_view bytes, std::string& out) {
  out.clear();
  if (held_) out.push_back('\x1b');
  held_ = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (state_ == State::Normal) {  // only an ESC starts anything here
      const std::size_t escape = std::min(bytes.find('\x1b', i), bytes.size());
      const std::size_t printed = out.size();
      Text(bytes.substr(i, escape - i), out);
      NoteText(std::string_view(out).substr(printed));
      i = escape;
      if (i == bytes.size()) break;
      Unfinished(out);
    }
    Step(static_cast<unsigned char>(bytes[i]), out);
  }
  if (state_ == State::StringEscape && !out.empty() && out.back() == '\x1b') {
    out.pop_back();
    held_ = true;
  }
}

void VtermGuard::Reset() {
  state_ = State::Normal;
  held_ = false;
  repeatable_ = false;
  marks_ = 0;
  sequence_.clear();
}

void VtermGuard::Text(std::string_view text, std::string& out) {
  for (std::size_t i = 0; i < text.size();) {
    if (sequence_.empty()) {  // a run of ASCII goes as it stands
      const std::size_t end = utf8::AsciiEnd(text, i);
      const auto printing = [](char c) { return c >= 0x20 && c != 0x7F; };
      if (marks_ != 0 && std::any_of(text.begin() + static_cast<std::ptrdiff_t>(i),
                                     text.begin() + static_cast<std::ptrdiff_t>(end), printing))
        marks_ = 0;
      out.append(text.substr(i, end - i));
      i = end;
      if (i == text.size()) return;
    }
    const auto c = static_cast<unsigned char>(text[i++]);
    if (!sequence_.empty() && (c & 0xC0) == 0x80) {
      sequence_.push_back(static_cast<char>(c));
      if (sequence_.size() == sequence_length_) Character(out);
      continue;
    }
    Unfinished(out);
    // A byte that starts nothing stands alone, as libvterm takes it.
    sequence_length_ = std::max<std::size_t>(utf8::LengthOf(c), 1);
    if (c < 0x80 || sequence_length_ == 1) {  // ASCII after an unfinished one, or a stray byte
      if (c >= 0x20 && c < 0x7F) marks_ = 0;
      out.push_back(static_cast<char>(c));
      continue;
    }
    sequence_.push_back(static_cast<char>(c));
  }
}

void VtermGuard::Character(std::string& out) {
  const char32_t c = utf8::Decode(sequence_);
  const bool adds = AddsToTheLast(c);
  if (!adds || marks_ < kMaxMarks) out.append(sequence_);
  marks_ = adds ? std::min(marks_ + 1, kMaxMarks) : 0;
  sequence_.clear();
}

void VtermGuard::Unfinished(std::string& out) {
  if (sequence_.empty()) return;
  out.append(sequence_);
  sequence_.clear();
}

void VtermGuard::NoteText(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && (static_cast<unsigned char>(text[end - 1]) < 0x20 || text[end - 1] == 0x7F))
    --end;
  if (end == 0) return;
  // The UTF-8 sequence that ends there, whole within this text.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
    --start;
  const auto lead = static_cast<unsigned char>(text[start]);
  const std::size_t length = utf8::LengthOf(lead);
  repeatable_ = false;
  if (lead >= 0x80 && lead < 0xC2) return;  // a stray continuation byte, or overlong
  if (end - start != length) return;
  const char32_t c = utf8::Decode(text.substr(start, length));
  repeatable_ =
      (c >= 0x20 && c < 0x7F) || (c >= 0xA0 && UnicodeFromCp437(Cp437FromUnicode(c)) == c);
}

void VtermGuard::Step(unsigned char c, std::string& out) {
  const bool after_string_escape =
      state_ == State::StringEscape || state_ == State::StaleStringEscape;
  if (c == 0x00 || c == 0x7F) {  // ignored in every state
    if (!after_string_escape) out.push_back(static_cast<char>(c));
    return;
  }
  out.push_back(static_cast<char>(c));
  if (c == 0x18 || c == 0x1A) {  // CAN, SUB
    state_ = State::Normal;
    return;
  }
  if (c == 0x1B) {
    state_ = state_ == State::String ? State::StringEscape : State::Escape;
    return;
  }
  if (c < 0x20) {  // other controls act without ending a sequence; BEL ends a string
    if (c == 0x07 && state_ == State::String) state_ = State::Normal;
    if (after_string_escape) state_ = State::StaleStringEscape;
    return;
  }
  switch (state_) {
    case State::Normal:
    case State::String:
      return;
    case State::StaleStringEscape:
      if (c == '\\') out.insert(out.size() - 1, 1, '\x1b');
      [[fallthrough]];
    case State::StringEscape:
      if (c == '\\') {
        state_ = State::Normal;
        return;
      }
      state_ = State::Escape;
      [[fallthrough]];
    case State::Escape:
      if (c == '[') {
        state_ = State::Leader;
        separators_ = 0;
        excess_ = false;
        leader_ = false;
        intermediates_ = false;
      } else if (c == 'P' || c == ']') {
        state_ = State::String;
      } else if (c >= 0x30 && c <= 0x7E) {
        state_ = State::Normal;
      }
      return;  // intermediates and bytes above 0x7E keep the escape open
    case State::Leader:
      if (c >= 0x3C && c <= 0x3F) {
        leader_ = true;
        return;
      }
      state_ = State::Parameters;
      [[fallthrough]];
    case State::Parameters:
      if ((c >= '0' && c <= '9') || c == ';' || c == ':') {
        if (c == ';' || c == ':') {
          excess_ = excess_ || separators_ == kMaxSeparators;
          if (!excess_) ++separators_;
        }
        if (excess_) out.pop_back();
        return;
      }
      state_ = State::Intermediates;
      [[fallthrough]];
    case State::Intermediates:
      if (c <= 0x2F) {
        intermediates_ = true;
        return;
      }
      state_ = State::Normal;  // the final byte, or not a CSI at all
      if (c == 'b' && !leader_ && !intermediates_ && !repeatable_) out.back() = '\x18';
      return;
  }
}

}  // namespace krs
