/*
 * Makes values fit to stand in a command line as literal text. ComposedLine::Add follows the
 * line's text in order, keeping its state between calls, so that Place can tell where the next
 * value would land; InterpreterLiteral then quotes or escapes it for that place.
 */
#include "krcmd/quoting.h"

#include <algorithm>

#include "krcmd/grammar.h"

namespace krcmd {

namespace g = grammar;

std::string InterpreterLiteral(std::string_view value, LiteralPlace place) {
  // Everything krcmd reads as syntax in that place; control characters end nothing in krcmd
  // but are quoted so that no other reader splits at them.
  std::string syntax = std::string(g::kBlanks) + std::string(g::kRedirections) + g::kPipe +
                       std::string(g::kParameterSeparators) + g::kQuote + g::kQuoteEscape;
  if (place == LiteralPlace::CommandWord) syntax += g::kEndsBuiltinName;
  const bool plain = std::none_of(value.begin(), value.end(), [&](char c) {
    // Unsigned, or bytes from 0x80 up could pass for control characters.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F || g::In(syntax, c);
  });
  const bool inside_quote = place == LiteralPlace::InsideQuote;
  // An empty value comes back empty, without quotes.
  if (plain && !inside_quote) return std::string(value);
  std::string out = inside_quote ? "" : std::string(1, g::kQuote);
  for (char c : value) {
    // An undoubled escape at the value's end would pair with the closing quote.
    if (c == g::kQuote || c == g::kQuoteEscape) out.push_back(g::kQuoteEscape);
    out.push_back(c);
  }
  if (!inside_quote) out.push_back(g::kQuote);
  return out;
}

void ComposedLine::Add(std::string_view text) {
  for (const char c : text) {
    if (quoted_) {
      // After two escapes a quote closes: the second completes the pair and clears escape_.
      const bool pair = escape_ && (c == g::kQuote || c == g::kQuoteEscape);
      escape_ = !pair && c == g::kQuoteEscape;
      quoted_ = pair || c != g::kQuote;
    } else if (g::In(g::kRedirections, c)) {
      at_ = At::Redirection;
    } else if (g::IsBlank(c)) {
      // Blanks before a target change nothing, as Parse skips them.
      if (at_ == At::Target) at_ = At::Word;
      if (at_ == At::Word && begun_) command_word_ = false;
    } else {
      if (at_ == At::Target && c == g::kPipe) at_ = At::Word;  // then a plain character
      if (at_ == At::Redirection) at_ = At::Target;
      // Targets don't count: after ">out " the command word is still to come.
      begun_ = begun_ || at_ == At::Word;
      quoted_ = c == g::kQuote;
    }
  }
}

LiteralPlace ComposedLine::Place() const {
  if (quoted_) return LiteralPlace::InsideQuote;
  return InCommandWord() ? LiteralPlace::CommandWord : LiteralPlace::Argument;
}

bool ComposedLine::InCommandWord() const {
  return command_word_ && at_ == At::Word;
}

}  // namespace krcmd
