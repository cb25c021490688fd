#include "services/dostext.h"

#include "services/font.h"
#include "services/utf8.h"

namespace krs {
namespace {

// A run held back longer than this is UTF-8 text: what of it is whole goes out, so that a long
// line of it is neither copied again at every piece nor kept from the screen.
constexpr std::size_t kMaxHeld = 64;

bool High(char c) {
  return static_cast<unsigned char>(c) >= 0x80;
}

using utf8::SequenceAt;

void AppendCp437(std::string_view bytes, std::string& out) {
  for (const char byte : bytes) out += Utf8FromCp437(static_cast<std::uint8_t>(byte));
}

}  // namespace

std::string_view DosTextDecoder::Decode(std::string_view bytes) {
  std::string_view text = bytes;
  if (!held_.empty()) {
    joined_ = held_ + std::string(bytes);
    text = joined_;
    held_.clear();
  }
  out_.clear();
  std::size_t run = 0;  // where the current run starts
  for (std::size_t i = 0; i < text.size();) {
    if (!High(text[i])) {
      const std::size_t ascii = utf8::AsciiEnd(text, i);
      Settle(text.substr(run, i - run));  // a run that stayed valid to its end
      cp437_ = false;
      out_.append(text.substr(i, ascii - i));
      run = i = ascii;
      continue;
    }
    const int length = cp437_ ? 0 : SequenceAt(text, i);
    if (length < 0) break;  // cut by the end of the piece
    if (length == 0) {      // not UTF-8: the run so far and the rest of it are CP437
      cp437_ = true;
      AppendCp437(text.substr(run, i + 1 - run), out_);
      run = ++i;
    } else {
      i += static_cast<std::size_t>(length);
    }
  }
  held_ = text.substr(run);
  if (held_.size() > kMaxHeld) {
    std::size_t whole = 0;
    while (SequenceAt(held_, whole) > 0)
      whole += static_cast<std::size_t>(SequenceAt(held_, whole));
    out_.append(held_, 0, whole);
    held_.erase(0, whole);
  }
  return out_;
}

std::string_view DosTextDecoder::Flush() {
  out_.clear();
  Settle(held_);
  held_.clear();
  cp437_ = false;
  return out_;
}

void DosTextDecoder::Reset() {
  held_.clear();
  cp437_ = false;
}

// A run that reached its end valid so far: UTF-8 when it is valid to its last byte, else CP437.
void DosTextDecoder::Settle(std::string_view run) {
  std::size_t at = 0;
  while (at < run.size() && SequenceAt(run, at) > 0)
    at += static_cast<std::size_t>(SequenceAt(run, at));
  if (at == run.size()) {
    out_.append(run);
  } else {
    AppendCp437(run, out_);
  }
}

}  // namespace krs
