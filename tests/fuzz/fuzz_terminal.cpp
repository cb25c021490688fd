// Any program output through the text screen's feed, in the pieces a pty read may cut it
// into, with the reports sent on as a run sends them. The terminal must survive it, keep its
// waiting reports bounded, and show the next run's output from a clean screen.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "services/textscreen.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte sets the piece length, and whether the screen is drawn (drawing costs
  // more than the rest together).
  const std::size_t piece = (data[0] & 0x7Fu) + 1u;
  const bool draw = (data[0] & 0x80u) != 0;
  const std::string_view output(reinterpret_cast<const char*>(data) + 1, size - 1);
  krs::TextReset();
  for (std::size_t at = 0; at < output.size(); at += piece) {
    krs::TextFeed(output.substr(at, piece));
    if (krs::TextReplies().size() > krs::kMaxReplyBytes) __builtin_trap();
    krs::TextRepliesSent();
  }
  if (draw) {
    static krs::Pixels pixels;
    krs::TextRender(pixels);
  }
  for (int row = 0; row < krs::kTextRows; ++row) {
    if (krs::TextRow(row).size() != krs::kTextColumns) __builtin_trap();
  }
  krs::TextReset();
  krs::TextFeed("next run");
  if (krs::TextRow(0).substr(0, 9) != "next run ") __builtin_trap();
  return 0;
}
