// Values put into a command line for krcmd so that it reads them back as they stand: quoted
// by krcmd's own grammar (krcmd/grammar.h), beside which this lives. The shell composes its
// command lines with these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace krcmd {

// Where a value goes in a command line: an argument, inside a quote the line already opened, or
// the command word (where "." or "\\" after a built-in's name would end the name).
enum class LiteralPlace { Argument, InsideQuote, CommandWord };
// A value taken from a list entry as the text to put into a command line so that krcmd reads
// it back as it stands, within one word: escaped inside a quote, quoted when it holds anything
// krcmd's grammar (krcmd/grammar.h) takes as syntax, else unchanged.
std::string InterpreterLiteral(std::string_view value, LiteralPlace place);
// Reads a command line as krcmd will, while it is composed, to tell where the next value
// goes: inside a quote, in the command word, or in an argument (a redirection's target too).
class ComposedLine {
 public:
  void Add(std::string_view text);
  LiteralPlace Place() const;
  bool InCommandWord() const;  // inside a quote there too
  // Inside a quote, an escape whose pair the next character would complete.
  bool EscapePending() const { return quoted_ && escape_; }

 private:
  enum class At : std::uint8_t { Word, Redirection, Target };
  At at_ = At::Word;
  bool quoted_ = false;
  bool escape_ = false;
  bool begun_ = false;  // the command word has begun
  bool command_word_ = true;
};

}  // namespace krcmd
