// The command-line conventions every program of the package shares: --help prints the usage
// on standard output, --version the program's name and version, and anything a program does
// not take prints the usage on standard error and ends with status 2 before anything starts.
#pragma once

#include <optional>
#include <string_view>

namespace krs {

// The package's version, as `<name> --version` prints it.
std::string_view Version();

// Answers --help and --version given as the first argument, and refuses any other first
// argument that begins with "-". Empty when the program goes on with its arguments.
std::optional<int> AnswerOptions(int argc, char** argv, std::string_view name,
                                 std::string_view usage);

// The usage on standard error; gives the status of a usage error.
int UsageError(std::string_view usage);

}  // namespace krs
