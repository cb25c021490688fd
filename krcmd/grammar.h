// krcmd's grammar as character sets: what splits words, what redirects, what ends a built-in's
// name or a batch parameter, and the escape inside quotes. The parser reads lines by these,
// and the shell quotes the values it puts into command lines by the same sets.
#pragma once

#include <string_view>

namespace krcmd::grammar {

// Split words; outside quotes nothing else does.
inline constexpr std::string_view kBlanks = " \t";
// Redirect input (<) and output (>, >> to append); the file name follows.
inline constexpr std::string_view kRedirections = "<>";
// Joins commands, the output of the one before it the input of the one after it; it ends a
// redirection's file name too.
inline constexpr char kPipe = '|';
// A double-quoted text is one word, without its quotes, and runs to the end of the line
// when it is not closed.
inline constexpr char kQuote = '"';
// Inside quotes this character before a quote or before itself stands for that one
// character, so a quoted value can hold any character.
inline constexpr char kQuoteEscape = '^';
// End the command word without a blank when what comes before names a built-in: "echo.",
// "cd\", "dir/w".
inline constexpr std::string_view kEndsBuiltinName = "/.\\=,;+[]";
// Separate batch parameters (%1...) as blanks do.
inline constexpr std::string_view kParameterSeparators = ",;=";
// Separate the members of FOR's set as blanks do.
inline constexpr std::string_view kSetSeparators = ",;";
// End a label's name after its colon, as blanks do.
inline constexpr std::string_view kEndsLabel = "=,;+";

constexpr bool In(std::string_view set, char c) {
  return set.find(c) != std::string_view::npos;
}

constexpr bool IsBlank(char c) {
  return In(kBlanks, c);
}

}  // namespace krcmd::grammar
