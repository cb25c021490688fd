// Guest windows: a program the shell starts (the DOS emulator that krcmd runs) that shows a
// window of its own. The shell tells it the size it may draw at in KRSHELL_GUEST ("WxH", "0x0"
// where the window cannot be taken in); the program announces the guest on its terminal with a
// private OSC sequence, and the shell takes the guest's window in until it announces the end.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krs {

inline constexpr const char* kGuestVariable = "KRSHELL_GUEST";

// The mark for a guest that runs as process `pid`; pid 0 marks its end.
std::string GuestMark(int pid);

// Finds guest marks in terminal output that arrives in pieces, a mark possibly split between
// two of them. The output itself goes to the terminal unchanged: it ignores the sequence.
class GuestMarks {
 public:
  // The process ids announced in `bytes`, in order (0 for an end).
  std::vector<int> Scan(std::string_view bytes);

 private:
  std::string carry_;  // the start of a mark the next piece may complete
};

struct GuestSize {
  int width = 0, height = 0;
};
// KRSHELL_GUEST's value, when it is set and well formed.
std::optional<GuestSize> GuestSizeFromEnvironment();

}  // namespace krs
