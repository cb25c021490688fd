// The text screen's guard in front of libvterm: program output rewritten so that Debian 12's
// libvterm (0.1.4) takes it without reaching the faults of its parser. The text screen passes
// every write through it; it knows nothing else of the screen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace krs {

// libvterm 0.1.4 keeps a CSI sequence's parameters in an array of 16 without checking the
// count, so a longer sequence writes past it. And when anything comes between an ESC inside a
// string (OSC, DCS) and the backslash that ends it (a NUL, a control, or the end of one write),
// it takes the string's length as -1 and reads past the output. The guard follows libvterm's
// parser through the output and rewrites it: parameters after the 16th are dropped, as
// terminals ignore parameters beyond their own limit; an ESC inside a string that ends one
// piece of output waits for the next piece; NULs and DELs (which libvterm ignores) are dropped
// after such an ESC; and a backslash after a control there gets an ESC of its own.
// A third fault: REP (CSI n b) repeats the last character by stepping its width, and loops for
// ever when that width is 0 (nothing printed yet, or a zero-width character last). A REP passes
// only after a character of the console font, which is one column wide; any other becomes a
// CAN, which ends the sequence unexecuted.
class VtermGuard {
 public:
  // `out` becomes `bytes` as libvterm may take them, in one write.
  void Filter(std::string_view bytes, std::string& out);
  // Forgets the output so far, as for a new program.
  void Reset();

 private:
  static constexpr int kMaxSeparators = 15;  // libvterm's 16 parameters
  // Escape: an ESC outside strings. StringEscape: an ESC inside a string, libvterm's string
  // still reaching up to it; StaleStringEscape: a control came after that ESC.
  enum class State : std::uint8_t {
    Normal,
    Escape,
    Leader,
    Parameters,
    Intermediates,
    String,
    StringEscape,
    StaleStringEscape
  };

  // Whether text (printed as it stands) ends in a character REP may repeat; text of controls
  // alone leaves the last character as it was.
  void NoteText(std::string_view text);
  // Advances the state by one byte as libvterm's parser does, appending what it may take.
  void Step(unsigned char c, std::string& out);

  State state_ = State::Normal;
  bool held_ = false;  // an ESC inside a string that ended the last piece
  int separators_ = 0;
  bool excess_ = false;
  bool leader_ = false;         // the CSI has a leader byte (? > = <)
  bool intermediates_ = false;  // the CSI has intermediate bytes
  bool repeatable_ = false;     // the last character printed may be repeated by REP
};

}  // namespace krs
