// Reading command lines as DOS does: redirections, the command word and the arguments.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "krcmd/commands.h"
#include "krcmd/grammar.h"
#include "krcmd/shell.h"

namespace krcmd {
namespace {

using grammar::In;
using grammar::kQuote;
using grammar::kQuoteEscape;

// Inside quotes the escape stands before a quote or another escape: the pair is one character.
bool EscapedPair(std::string_view s, std::size_t i) {
  return s[i] == kQuoteEscape && i + 1 < s.size() &&
         (s[i + 1] == kQuote || s[i + 1] == kQuoteEscape);
}

// Reads a quoted text that starts at s[p] == kQuote, up to its closing quote or the end of
// the line; `p` ends past it.
void ReadQuoted(std::string_view s, std::size_t& p, std::string& word) {
  for (++p; p < s.size(); ++p) {
    if (EscapedPair(s, p)) {
      word.push_back(s[++p]);
    } else if (s[p] == kQuote) {
      ++p;
      return;
    } else {
      word.push_back(s[p]);
    }
  }
}

enum class Reading { Command, Argument, Parameter };

// What ends a word: blanks; between batch parameters DOS's other separators too.
bool Separates(char c, Reading reading) {
  return IsBlank(c) || (reading == Reading::Parameter && In(grammar::kParameterSeparators, c));
}

// Reads the word at `p` (after separators): unquoted and quoted pieces up to a separator. In
// the command word an unquoted piece that names a built-in also ends before kEndsBuiltinName.
bool ReadWord(std::string_view s, std::size_t& p, std::string& word, std::string& raw,
              Reading reading) {
  while (p < s.size() && Separates(s[p], reading)) ++p;
  if (p >= s.size()) return false;
  const std::size_t start = p;
  const bool command = reading == Reading::Command;
  word.clear();
  while (p < s.size() && !Separates(s[p], reading)) {
    if (s[p] == kQuote) {
      ReadQuoted(s, p, word);
      continue;
    }
    if (command && In(grammar::kEndsBuiltinName, s[p]) && !word.empty() &&
        FindCommand(word) != nullptr)
      break;
    word.push_back(s[p++]);
  }
  raw = std::string(s.substr(start, p - start));
  return true;
}

}  // namespace

std::vector<std::string_view> SplitPipeline(std::string_view line) {
  std::vector<std::string_view> parts;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (quoted && EscapedPair(line, i)) {
      ++i;
    } else if (line[i] == kQuote) {
      quoted = !quoted;
    } else if (!quoted && line[i] == grammar::kPipe) {
      parts.push_back(line.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.push_back(line.substr(start));
  return parts;
}

std::optional<CommandLine> Parse(std::string_view line, std::string& error) {
  CommandLine cmd;
  // First the redirections come out (outside quotes), the rest stays as typed. FOR's belong to
  // its command, which opens them for each member afresh ("echo %%v>%%v.OUT").
  std::string rest;
  bool quoted = false;
  std::size_t first = 0;
  std::string word, raw;
  const bool loop = ReadWord(line, first, word, raw, Reading::Command) &&
                    raw.find(kQuote) == std::string::npos && krs::EqualsIgnoringCase(word, "FOR");
  for (std::size_t i = loop ? line.size() : 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted && EscapedPair(line, i)) {
      rest += line.substr(i, 2);
      ++i;
      continue;
    }
    if (c == kQuote) quoted = !quoted;
    if (quoted || !In(grammar::kRedirections, c)) {
      rest.push_back(c);
      continue;
    }
    const bool append = c == '>' && i + 1 < line.size() && line[i + 1] == '>';
    std::size_t p = i + (append ? 2 : 1);
    while (p < line.size() && IsBlank(line[p])) ++p;
    std::string target;
    while (p < line.size() && !IsBlank(line[p]) && !In(grammar::kRedirections, line[p]) &&
           line[p] != grammar::kPipe) {
      if (line[p] == kQuote) {
        ReadQuoted(line, p, target);
      } else {
        target.push_back(line[p++]);
      }
    }
    if (target.empty()) {
      error = "Syntax error";
      return std::nullopt;
    }
    if (c == '<') {
      cmd.input = target;
    } else {
      cmd.output = target;
      cmd.append = append;
    }
    i = p - 1;
  }
  if (loop) rest = line;
  std::size_t p = 0;
  if (!ReadWord(rest, p, cmd.name, raw, Reading::Command)) return cmd;
  cmd.name_quoted = raw.find(kQuote) != std::string::npos;
  cmd.words.push_back(cmd.name);
  cmd.tail = rest.substr(p);
  for (std::size_t q = 0; ReadWord(cmd.tail, q, word, raw, Reading::Argument);)
    cmd.words.push_back(word);
  for (std::size_t q = 0; ReadWord(cmd.tail, q, word, raw, Reading::Parameter);)
    cmd.raw.push_back(raw);
  return cmd;
}

}  // namespace krcmd
