// Running a command line through the command interpreter: COMSPEC when it is set, otherwise
// the bundled krcmd beside this executable, started as "<interpreter> /C <command>" on a
// pseudo-terminal whose output the text screen shows while the keyboard goes to it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// At most 125 characters of `command` (up to its first NUL) are passed. TRUE when the
// interpreter ran: `status` holds its exit code in the low byte and how it ended in the high
// byte (0 normally, 1 ended by a signal, whose number is then the low byte). FALSE when it
// could not be started, with the system's error code in `status`.
bool RunCommandLine(std::string_view command, std::uint16_t& status);

namespace krs {
inline constexpr std::size_t kMaxCommand = 125;

// Where a value goes in a command line: an argument, inside a quote the line already opened, or
// the command word (where "." or "\\" after a built-in's name would end the name).
enum class LiteralPlace { Argument, InsideQuote, CommandWord };
// A value taken from a list entry as the text to put into a command line so that krcmd reads
// it back as it stands, within one word: escaped inside a quote, quoted when it holds anything
// krcmd's grammar (krcmd/grammar.h) takes as syntax, else unchanged.
std::string InterpreterLiteral(std::string_view value, LiteralPlace place);
// Reads a command line as krcmd will, while it is composed, to tell where the next value
// goes: inside a quote, in the command word, or in an argument (a redirection's target too).
class LineReader {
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
// The interpreter RunCommandLine starts, as a host path.
std::string InterpreterPath();
// Ends the running command's whole process group as the end of a run does, for an exit that
// skips unwinding (the display lost). Nothing when no command runs.
void EndRunningCommand();
}  // namespace krs
