// Blank-filled text fields for the sample lists the tools write.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "MOD/Types.h"

template <std::size_t N>
std::array<char, N> Field(const std::string& text) {
  std::array<char, N> a;
  a.fill(' ');
  std::memcpy(a.data(), text.data(), std::min(text.size(), N));
  return a;
}

// A directory field: the path, one NUL, then blanks.
inline DirType Dir(const std::string& path) {
  DirType d = Field<40>(path);
  if (path.size() < d.size()) d[path.size()] = '\0';
  return d;
}
