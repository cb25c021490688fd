// Letter case as DOS treats names: ASCII letters only, whatever the locale, so that a name
// compares and shows the same in the shell's editors and in krcmd. And names as a terminal
// may be shown them: with no control character left to steer it.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace krs {

constexpr char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string Upper(std::string s) {
  for (char& c : s) c = Upper(c);
  return s;
}

constexpr char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string Lower(std::string s) {
  for (char& c : s) c = Lower(c);
  return s;
}

constexpr bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Upper(x) == Upper(y); });
}

// "game.Bat" ends with ".BAT".
constexpr bool EndsWithIgnoringCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         EqualsIgnoringCase(s.substr(s.size() - suffix.size()), suffix);
}

// A name or path as a message to a terminal shows it: each control character (C0, DEL, and
// the C1 controls as UTF-8 encodes them, which some terminals obey) as a backslash and three
// octal digits, as `ls -b` does (ESC is \033), so that a name cannot clear the screen or
// forge a line. Everything else stays as it is, the backslash too: DOS paths are full of them.
inline std::string Visible(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto escape = [&](unsigned char c) {
    out.push_back('\\');
    for (const int shift : {6, 3, 0}) out.push_back(static_cast<char>('0' + ((c >> shift) & 7)));
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const auto next = static_cast<unsigned char>(i + 1 < s.size() ? s[i + 1] : 0);
    if (c < 0x20 || c == 0x7F) {
      escape(c);
    } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      escape(c);
      escape(next);
      ++i;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace krs
