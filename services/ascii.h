// Letter case as DOS treats names: ASCII letters only, whatever the locale, so that a name
// compares and shows the same in the shell's editors and in krcmd.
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

// "game.Bat" ends with ".BAT".
constexpr bool EndsWithIgnoringCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         std::equal(suffix.begin(), suffix.end(), s.end() - static_cast<long>(suffix.size()),
                    [](char a, char b) { return Upper(a) == Upper(b); });
}

}  // namespace krs
