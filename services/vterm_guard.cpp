#include "services/vterm_guard.h"

#include <algorithm>

#include "services/font.h"

namespace krs {

void VtermGuard::Filter(std::string_view bytes, std::string& out) {
  out.clear();
  if (held_) out.push_back('\x1b');
  held_ = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (state_ == State::Normal) {  // only an ESC starts anything here
      const std::size_t escape = std::min(bytes.find('\x1b', i), bytes.size());
      NoteText(bytes.substr(i, escape - i));
      out.append(bytes.substr(i, escape - i));
      i = escape;
      if (i == bytes.size()) break;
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
  const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  repeatable_ = false;
  if (lead >= 0x80 && lead < 0xC2) return;  // a stray continuation byte, or overlong
  if (end - start != length) return;
  char32_t c = length == 1 ? lead : lead & (0x7Fu >> length);
  for (std::size_t k = start + 1; k < end; ++k)
    c = (c << 6) | (static_cast<unsigned char>(text[k]) & 0x3Fu);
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
