// Strings in one message of a private channel: each its length (4 bytes) and its bytes.
// Shared by the DOS machine's keeper and the kept interpreter's requests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace krs {

inline std::string Pack(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    const auto size = static_cast<std::uint32_t>(part.size());
    out.append(reinterpret_cast<const char*>(&size), sizeof size);
    out += part;
  }
  return out;
}

// The strings Pack made, up to the first that does not fit in what is left.
inline std::vector<std::string> Unpack(std::string_view bytes) {
  std::vector<std::string> parts;
  while (bytes.size() >= sizeof(std::uint32_t)) {
    std::uint32_t size = 0;
    std::memcpy(&size, bytes.data(), sizeof size);
    bytes.remove_prefix(sizeof size);
    if (size > bytes.size()) break;
    parts.emplace_back(bytes.substr(0, size));
    bytes.remove_prefix(size);
  }
  return parts;
}

}  // namespace krs
