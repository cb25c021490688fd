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

}  // namespace krs
