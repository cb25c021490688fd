// Program output as the text screen decodes it. Valid UTF-8 passes as it stands; bytes that
// are not valid UTF-8 stand for their CP437 characters, as a DOS PC showed them, so that TYPE
// of a DOS text file shows its box drawing and accents. The unit of that choice is a run of
// bytes above 127 (the text between two ASCII characters): a run that is not valid UTF-8
// throughout is CP437 as a whole, because DOS text holds pairs that happen to be valid UTF-8
// ("══╗" is CD CD BB, and CD BB alone would be U+037B).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace krs {

class DosTextDecoder {
 public:
  // The next piece of output as UTF-8, valid throughout; the view lasts until the next call.
  // A pty read can end inside a run: a run that is still valid UTF-8 at the end of the piece
  // (a sequence cut in two among it) is held back until the next piece tells how it goes on.
  std::string_view Decode(std::string_view bytes);
  // The run held back, decided as it stands: nothing more of it can come.
  std::string_view Flush();
  void Reset();

 private:
  void Settle(std::string_view run);
  std::string held_;    // the unfinished run that ended the last piece
  bool cp437_ = false;  // the current run has shown itself to be no UTF-8
  std::string joined_;  // the held run and the next piece
  std::string out_;     // kept to keep its capacity
};

}  // namespace krs
