// Guest windows: a program the shell starts (the DOS emulator that krcmd runs) that shows a
// window of its own. The shell tells it the size it may draw at in KRSHELL_GUEST ("WxH", "0x0"
// where the window cannot be taken in); the program announces the guest on its terminal with a
// private OSC sequence, and the shell takes the guest's window in until it announces the end.
// A guest that opens windows before the one it keeps (DOSBox 0.74) can say so in its mark and
// put kGuestReadyProperty on the one it keeps: the keys typed until then are given to that one.
// The shell answers a mark in the terminal's input, behind the keys typed before the guest
// took the keyboard, so that the program can read those up to the answer and hand them on.
// A program that has drawn a screen it may start the next guest on puts a screen mark after
// it; the answer tells whether the terminal has shown anything else since.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krs {

inline constexpr const char* kGuestVariable = "KRSHELL_GUEST";
inline constexpr const char* kGuestReadyProperty = "_KRSHELL_GUEST_READY";
// An APC string, which no key of the shell's text mode sends.
inline constexpr std::string_view kGuestAnswer = "\x1b_krshell-guest\x1b\\";
inline constexpr std::string_view kGuestAnswerSameScreen = "\x1b_krshell-guest;screen\x1b\\";

struct Guest {
  int pid = 0;               // 0: the guest has ended
  bool marks_ready = false;  // it marks the window it keeps with kGuestReadyProperty
  bool same_screen = false;  // its mark came right after a screen mark
  bool operator==(const Guest&) const = default;
};

// The mark for a guest; pid 0 marks its end.
std::string GuestMark(const Guest& guest);
// The mark that follows a screen drawn on the terminal.
std::string ScreenMark();

// Finds guest marks in terminal output that arrives in pieces, a mark possibly split between
// two of them. The output itself goes to the terminal unchanged: it ignores the sequence.
class GuestMarks {
 public:
  // The guests announced in `bytes`, in order (pid 0 for an end).
  std::vector<Guest> Scan(std::string_view bytes);

 private:
  std::string carry_;          // the start of a mark the next piece may complete
  bool after_screen_ = false;  // nothing but marks since a screen mark
};

struct GuestSize {
  int width = 0, height = 0;
};
// KRSHELL_GUEST's value, when it is set and well formed.
std::optional<GuestSize> GuestSizeFromEnvironment();

}  // namespace krs
