/*
 * Turns a command line into the program's own options and its operands, or into an exit status
 * when the run ends at once. ParseArguments builds getopt_long's tables from the Program given,
 * runs the option loop until it has a status or the options end, and then checks the number of
 * operands. It relies on getopt's global state and borrows argv[0] while it runs.
 */
#include "services/options.h"

#include <getopt.h>

#include <algorithm>
#include <cstdio>

#include "services/ascii.h"

namespace krs {
namespace {

// getopt_long's value for the program's own option i (the PC's key codes stay clear of it).
constexpr int kOwnOption = 0x1000;

int UsageError(std::string_view name) {
  (void)std::fprintf(stderr, "Try '%.*s --help' for more information.\n",
                     static_cast<int>(name.size()), name.data());
  return 2;
}

}  // namespace

std::string_view Version() {
  return KRSHELL_VERSION;
}

bool Arguments::Has(std::string_view option) const {
  return std::find(options.begin(), options.end(), option) != options.end();
}

std::optional<int> ParseArguments(int argc, char** argv, const Program& program, Arguments& out) {
  std::vector<option> longs = {{"help", no_argument, nullptr, 'h'},
                               {"version", no_argument, nullptr, 'V'}};
  std::string shorts = "hV";
  for (std::size_t i = 0; i < program.options.size(); ++i) {
    const ProgramOption& own = program.options[i];
    // A letter serves as the value of both forms, so -x and its long name are found alike; without
    // one, the third option (i = 2) gets 0x1002, which no char reaches.
    const int value = own.letter != 0 ? own.letter : kOwnOption + static_cast<int>(i);
    longs.push_back({own.name, no_argument, nullptr, value});
    if (own.letter != 0) shorts.push_back(own.letter);
  }
  longs.push_back({nullptr, 0, nullptr, 0});
  // getopt_long names the program by argv[0] in its messages: the program's own name,
  // wherever it was started from.
  std::string name(program.name);
  char* const invoked = argc > 0 ? argv[0] : nullptr;
  if (argc > 0) argv[0] = name.data();
  optind = 0;  // glibc: initialise afresh, so that a second parse in one process works
  opterr = 1;
  std::optional<int> status;
  for (int c = 0;
       !status && (c = ::getopt_long(argc, argv, shorts.c_str(), longs.data(), nullptr)) != -1;) {
    if (c == 'h') {
      (void)std::fwrite(program.usage.data(), 1, program.usage.size(), stdout);
      status = 0;
    } else if (c == 'V') {
      (void)std::printf("%s %.*s\n", name.c_str(), static_cast<int>(Version().size()),
                        Version().data());
      status = 0;
    } else if (c == '?') {
      status = UsageError(name);
    } else {
      // The search leaves out the terminating entry. The full long name is stored even for a
      // letter or a shortened prefix, so Has() must be asked by that name.
      const auto own =
          std::find_if(longs.begin(), longs.end() - 1, [c](const option& o) { return o.val == c; });
      out.options.emplace_back(own->name);
    }
  }
  if (!status) {
    // With argc 0 optind can still be 0; starting at 1 at least keeps the program's name out of
    // the operands.
    for (int i = std::max(optind, 1); i < argc; ++i) out.operands.emplace_back(argv[i]);
    if (out.operands.size() < program.min_operands) {
      (void)std::fprintf(stderr, "%s: missing operand\n", name.c_str());
      status = UsageError(name);
    } else if (out.operands.size() > program.max_operands) {
      (void)std::fprintf(stderr, "%s: extra operand '%s'\n", name.c_str(),
                         Visible(out.operands[program.max_operands]).c_str());
      status = UsageError(name);
    }
  }
  // `name` dies on return, so argv[0] must not go on pointing into it.
  if (argc > 0) argv[0] = invoked;
  return status;
}

}  // namespace krs
