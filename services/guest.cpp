/*
 * Writes the marks that announce a guest or a drawn screen, and finds them again in terminal
 * output. Scan keeps two things between calls: carry_, the unfinished tail of the last piece, and
 * after_screen_, whether nothing but a screen mark came last. Pieces must therefore reach the same
 * GuestMarks object in output order.
 */
#include "services/guest.h"

#include <charconv>
#include <cstdlib>

namespace krs {
namespace {

// An OSC number of no known terminal: others show nothing of it.
constexpr std::string_view kMarkStart = "\x1b]5150;";
constexpr std::string_view kGuestKey = "guest=";
constexpr std::string_view kScreenBody = "screen";
constexpr std::string_view kMarksReady = ";ready";
constexpr char kMarkEnd = '\a';
// The 12 holds the ten digits of the largest 32-bit pid and the closing bell, with one to spare.
constexpr std::size_t kLongestMark = kMarkStart.size() + kGuestKey.size() + 12 + kMarksReady.size();

// The whole text must be a number: "", "12x", "-1" and a value too large for int all give nullopt.
std::optional<int> Number(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

}  // namespace

std::string GuestMark(const Guest& guest) {
  return std::string(kMarkStart) + std::string(kGuestKey) + std::to_string(guest.pid) +
         std::string(guest.marks_ready ? kMarksReady : "") + kMarkEnd;
}

std::string ScreenMark() {
  return std::string(kMarkStart) + std::string(kScreenBody) + kMarkEnd;
}

std::vector<Guest> GuestMarks::Scan(std::string_view bytes) {
  // Output is looked at where it lies; only a piece that completes a carried mark is joined.
  std::string joined;
  std::string_view text = bytes;
  if (!carry_.empty()) {
    // text will point into joined, so joined has to outlive the loop. The clear below gives the
    // moved-from carry_ a known state.
    joined = std::move(carry_);
    joined.append(bytes);
    text = joined;
    carry_.clear();
  }
  std::vector<Guest> guests;
  std::size_t at = 0;
  // Output between a screen mark and a guest's mark means the screen has changed.
  auto output_until = [&](std::size_t end) {
    if (end > at) after_screen_ = false;
  };
  for (;;) {
    const std::size_t start = text.find(kMarkStart, at);
    if (start == std::string_view::npos) break;
    const std::size_t end = text.find(kMarkEnd, start + kMarkStart.size());
    if (end == std::string_view::npos) {
      output_until(start);
      // A longer unfinished mark is given up as plain output, so a start without its bell cannot
      // make carry_ grow with each piece.
      if (text.size() - start < kLongestMark) {
        carry_ = std::string(text.substr(start));
      } else {
        after_screen_ = false;
      }
      return guests;
    }
    output_until(start);
    std::string_view body = text.substr(start + kMarkStart.size(), end - start - kMarkStart.size());
    const bool guest_mark = body.starts_with(kGuestKey);
    body.remove_prefix(guest_mark ? kGuestKey.size() : 0);
    const bool marks_ready = guest_mark && body.ends_with(kMarksReady);
    if (marks_ready) body.remove_suffix(kMarksReady.size());
    const auto pid = guest_mark ? Number(body) : std::nullopt;
    // A guest mark with a malformed pid is passed over without a report, though its bytes are
    // still consumed.
    if (pid) guests.push_back({*pid, marks_ready, after_screen_});
    // A screen mark directly followed by guest=42 reports same_screen; a second guest mark after
    // that does not, as the first one clears the flag.
    after_screen_ = !guest_mark && body == kScreenBody;
    at = end + 1;
  }
  // The last bytes may open a mark that the next piece completes.
  const std::size_t escape = text.rfind('\x1b');
  // A tail such as ESC ]51 is kept back and not yet counted as output. An escape before `at`
  // belongs to a mark already handled.
  if (escape != std::string_view::npos && escape >= at &&
      kMarkStart.starts_with(text.substr(escape))) {
    output_until(escape);
    carry_ = std::string(text.substr(escape));
  } else {
    output_until(text.size());
  }
  return guests;
}

std::optional<GuestSize> GuestSizeFromEnvironment() {
  const char* value = std::getenv(kGuestVariable);
  if (value == nullptr) return std::nullopt;
  const std::string_view text = value;
  const std::size_t x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  // "640x400" gives 640 and 400; "640x400x2" fails, because "400x2" is not a number.
  const auto width = Number(text.substr(0, x));
  const auto height = Number(text.substr(x + 1));
  if (!width || !height) return std::nullopt;
  return GuestSize{*width, *height};
}

}  // namespace krs
