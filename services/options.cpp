#include "services/options.h"

#include <cstdio>
#include <string>

namespace krs {

std::string_view Version() {
  return KRSHELL_VERSION;
}

int UsageError(std::string_view usage) {
  (void)std::fwrite(usage.data(), 1, usage.size(), stderr);
  return 2;
}

std::optional<int> AnswerOptions(int argc, char** argv, std::string_view name,
                                 std::string_view usage) {
  if (argc < 2) return std::nullopt;
  const std::string_view first = argv[1];
  if (first == "--help" && argc == 2) {
    (void)std::fwrite(usage.data(), 1, usage.size(), stdout);
    return 0;
  }
  if (first == "--version" && argc == 2) {
    (void)std::printf("%.*s %.*s\n", static_cast<int>(name.size()), name.data(),
                      static_cast<int>(Version().size()), Version().data());
    return 0;
  }
  if (first.starts_with('-')) return UsageError(usage);
  return std::nullopt;
}

}  // namespace krs
