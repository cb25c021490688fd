// The command-line conventions every program of the package shares, getopt_long's: -h or
// --help prints the usage on standard output and -V or --version the name and version, both
// with status 0; an unknown option or a wrong number of operands is named on standard error
// with a one-line hint to --help, status 2, before anything starts. A long option may be
// shortened to any unambiguous prefix.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace krs {

// The package's version, as `<name> --version` prints it.
std::string_view Version();

// An option of a program's own, besides --help and --version; none takes a value.
struct ProgramOption {
  const char* name;  // the long name, without "--"
  char letter = 0;   // the short one, or 0 for none
};

struct Program {
  std::string_view name;
  std::string_view usage;
  std::span<const ProgramOption> options;
  std::size_t min_operands = 0;
  std::size_t max_operands = 0;
};

struct Arguments {
  std::vector<std::string> options;  // the program's own options given, by long name
  std::vector<std::string> operands;
  bool Has(std::string_view option) const;
};

// Parses the command line into `out`. A status when the program ends here: 0 once --help or
// --version has answered, 2 after a usage error; empty when it goes on.
std::optional<int> ParseArguments(int argc, char** argv, const Program& program, Arguments& out);

}  // namespace krs
