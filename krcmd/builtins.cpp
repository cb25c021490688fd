// The built-in commands other than the file commands, and the table of them all.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <vector>

#include "krcmd/commands.h"
#include "krcmd/shell.h"
#include "services/drives.h"

namespace krcmd {
namespace {

// The result is a view into the caller's text, so it must not outlive that text.
std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

// The next blank-delimited piece of `s` from `p`, as typed.
std::string NextPiece(std::string_view s, std::size_t& p) {
  while (p < s.size() && IsBlank(s[p])) ++p;
  const std::size_t start = p;
  while (p < s.size() && !IsBlank(s[p])) ++p;
  // `p` now stands just past the piece, so callers can chain calls to walk a line. At the end of
  // the text the piece is empty, which callers take as a missing word.
  return std::string(s.substr(start, p - start));
}

// Gives back the failing result 1, so that a command can report and leave in one return.
int SyntaxError(const Io& io) {
  Say(io, "Syntax error\r\n");
  return 1;
}

int Cd(Interpreter&, const CommandLine& cmd, const Io& io) {
  const auto& args = cmd.words;
  if (args.size() < 2) {
    Say(io, CurrentPath() + "\r\n");
    return 0;
  }
  if (IsDriveName(args[1])) {  // "CD D:" shows that drive's directory
    const int drive = krs::DriveNumber(args[1][0]);
    if (!krs::DriveExists(drive)) {
      Say(io, "Invalid drive specification\r\n");
      return 1;
    }
    Say(io, args[1].substr(0, 1) + ":" + krs::DosDirectory(drive) + "\r\n");
    return 0;
  }
  if (const auto drive = krs::DriveOf(args[1]); drive && !krs::DriveExists(*drive)) {
    Say(io, "Invalid drive specification\r\n");
    return 1;
  }
  if (!ChangeDirectory(args[1])) {
    Say(io, "Invalid directory\r\n");
    return 1;
  }
  return 0;
}

// The text after ECHO and one separator, verbatim; ON and OFF after a blank switch the echo.
int Echo(Interpreter& shell, const CommandLine& cmd, const Io& io) {
  const std::string& tail = cmd.tail;
  if (TrimLeft(tail).empty() && (tail.empty() || IsBlank(tail.front()))) {
    Say(io, shell.echo() ? "ECHO is on\r\n" : "ECHO is off\r\n");
    return 0;
  }
  // The tail cannot be empty here, so dropping its first character is in range. A tail of "."
  // leaves an empty text and prints a blank line, where an empty tail reports the state above.
  const std::string text = tail.substr(1);
  // Only a blank separator makes ON or OFF a switch: " on " turns the echo on, while ".ON" prints
  // "ON".
  if (IsBlank(tail.front())) {
    std::string word = std::string(TrimLeft(text));
    while (!word.empty() && IsBlank(word.back())) word.pop_back();
    if (Upper(word) == "ON" || Upper(word) == "OFF") {
      shell.set_echo(Upper(word) == "ON");
      return 0;
    }
  }
  Say(io, text + "\r\n");
  return 0;
}

int Cls(Interpreter&, const CommandLine&, const Io& io) {
  // Clearing the screen leaves the cursor where it was, so the second sequence moves it to the top
  // left corner.
  Say(io, "\x1b[2J\x1b[H");
  return 0;
}

int Exit(Interpreter& shell, const CommandLine& cmd, const Io&) {
  // No argument, or one that does not start with a number, gives code 0.
  const int code = cmd.words.size() > 1 ? std::atoi(cmd.words[1].c_str()) : 0;
  shell.RequestExit(code);
  return code;
}

int Rem(Interpreter&, const CommandLine&, const Io&) {
  return 0;
}

// SET lists the environment, SET NAME=value sets (the name upper-cased), SET NAME= clears; the
// programs started afterwards inherit it.
int Set(Interpreter&, const CommandLine& cmd, const Io& io) {
  // Only leading blanks go; blanks at the end of the line stay part of the value.
  const std::string_view text = TrimLeft(cmd.tail);
  if (text.empty()) {
    for (char** e = environ; *e != nullptr; ++e) Say(io, std::string(*e) + "\r\n");
    return 0;
  }
  // The first "=" splits the text, so a value may hold others: "path=a=b" sets PATH to "a=b".
  const std::size_t eq = text.find('=');
  if (eq == std::string_view::npos || eq == 0) return SyntaxError(io);
  const std::string name = Upper(std::string(text.substr(0, eq)));
  const std::string value(text.substr(eq + 1));
  if (value.empty()) {
    ::unsetenv(name.c_str());
  } else {
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  return 0;
}

// IF [NOT] ERRORLEVEL n | EXIST file | string1==string2, then the command.
int If(Interpreter& shell, const CommandLine& cmd, const Io& io) {
  const std::string_view text = cmd.tail;
  std::size_t p = 0;
  std::string word = NextPiece(text, p);
  const bool negate = Upper(word) == "NOT";
  std::size_t start = p - word.size();
  if (negate) {
    word = NextPiece(text, p);
    start = p - word.size();
  }
  bool holds = false;
  if (Upper(word) == "ERRORLEVEL") {
    const std::string n = NextPiece(text, p);
    if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) return SyntaxError(io);
    holds = shell.errorlevel() >= std::atoi(n.c_str());
  } else if (Upper(word) == "EXIST") {
    const std::string file = NextPiece(text, p);
    if (file.empty()) return SyntaxError(io);
    holds = Exists(file);
  } else {
    p = start;
    const std::size_t end = text.find_first_of(" \t=", p);
    // An empty side ("if %1==fast" without %1) is DOS's syntax error: nothing runs.
    if (end == std::string_view::npos || end == p) return SyntaxError(io);
    const std::string_view first = text.substr(p, end - p);
    p = end;
    while (p < text.size() && IsBlank(text[p])) ++p;
    if (text.substr(p, 2) != "==") return SyntaxError(io);
    p += 2;
    holds = first == NextPiece(text, p);
  }
  const std::string_view rest = TrimLeft(text.substr(p));
  if (rest.empty()) return SyntaxError(io);
  return holds != negate ? shell.Execute(rest, io) : 0;
}

int Goto(Interpreter& shell, const CommandLine& cmd, const Io& io) {
  std::size_t p = 0;
  std::string label = NextPiece(cmd.tail, p);
  if (!label.empty() && label.front() == ':') label.erase(0, 1);
  BatchFile* batch = shell.batch();
  // Outside a batch file GOTO does nothing and succeeds; the null test must come first, as it
  // guards the call.
  if (batch == nullptr || batch->Goto(label)) return 0;
  Say(io, "Label not found\r\n");
  // With no such label there is no place to go on from, so the batch file ends.
  shell.EndBatch();
  return 1;
}

// "E:\TOOLS" or "\TOOLS": an entry of PATH that names a DOS directory, which DOS upper-cases.
bool IsDosDirectory(std::string_view entry) {
  return entry.find('\\') != std::string_view::npos || (entry.size() >= 2 && entry[1] == ':');
}

// PATH shows the search path (or "No Path"); PATH dirs sets it, its DOS directories in upper
// case as DOS stores them (host directories kept as typed, which upper case would lose);
// PATH ; clears it. An equals sign may stand for the blank after the name.
int Path(Interpreter&, const CommandLine& cmd, const Io& io) {
  std::string_view text = cmd.tail;
  while (!text.empty() && (IsBlank(text.front()) || text.front() == '=')) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  if (text.empty()) {
    const char* path = std::getenv("PATH");
    Say(io, path != nullptr ? "PATH=" + std::string(path) + "\r\n" : "No Path\r\n");
    return 0;
  }
  if (text == ";") {
    ::unsetenv("PATH");
    return 0;
  }
  std::string value;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find(';', start), text.size());
    const std::string entry(text.substr(start, end - start));
    value += (start > 0 ? ";" : "") + (IsDosDirectory(entry) ? Upper(entry) : entry);
    start = end + 1;
  }
  ::setenv("PATH", value.c_str(), 1);
  return 0;
}

// PROMPT text sets the prompt (its $ codes put in as it is shown), PROMPT alone goes back to
// DOS's own.
int PromptCommand(Interpreter&, const CommandLine& cmd, const Io&) {
  std::string_view text = cmd.tail;
  while (!text.empty() && (IsBlank(text.front()) || text.front() == '=')) text.remove_prefix(1);
  if (text.empty()) {
    ::unsetenv("PROMPT");
  } else {
    ::setenv("PROMPT", std::string(text).c_str(), 1);
  }
  return 0;
}

// LH [/L:region[,size][;region...]] [/S] program [parameters]: DOS loads the program into
// upper memory; with one memory here, it runs the program.
int LoadHigh(Interpreter& shell, const CommandLine& cmd, const Io& io) {
  std::string_view text = TrimLeft(cmd.tail);
  while (!text.empty() && text.front() == '/') {
    std::size_t p = 0;
    NextPiece(text, p);
    text = TrimLeft(text.substr(p));
  }
  if (text.empty()) {
    Say(io, "Required parameter missing\r\n");
    return 1;
  }
  return shell.Execute(text, io);
}

// BREAK and VERIFY: alone they show the switch, with ON or OFF they set it.
int Switch(const CommandLine& cmd, const Io& io, std::string_view name, bool on,
           const std::function<void(bool)>& set) {
  std::size_t p = 0;
  const std::string word = Upper(NextPiece(cmd.tail, p));
  if (word.empty()) {
    Say(io, std::string(name) + (on ? " is on\r\n" : " is off\r\n"));
    return 0;
  }
  if (word != "ON" && word != "OFF") {
    Say(io, "Must specify ON or OFF\r\n");
    return 1;
  }
  set(word == "ON");
  return 0;
}

int Break(Interpreter& shell, const CommandLine& cmd, const Io& io) {
  return Switch(cmd, io, "BREAK", shell.break_checking(),
                [&](bool on) { shell.set_break_checking(on); });
}

int Verify(Interpreter& shell, const CommandLine& cmd, const Io& io) {
  return Switch(cmd, io, "VERIFY", shell.verify(), [&](bool on) { shell.set_verify(on); });
}

int Ver(Interpreter&, const CommandLine&, const Io& io) {
  Say(io, "\r\n" + VersionLine() + "\r\n");
  return 0;
}

// CTTY NUL hides the console, CTTY CON gives it back; the other devices have nothing behind
// them here, so they hide it as NUL does.
int Ctty(Interpreter& shell, const CommandLine& cmd, const Io& io) {
  std::size_t p = 0;
  const std::string name = NextPiece(cmd.tail, p);
  if (name.empty()) return Say(io, "Required parameter missing\r\n"), 1;
  const Device device = DeviceNamed(name);
  if (device == Device::None) return Say(io, "Invalid device\r\n"), 1;
  shell.HideConsole(device != Device::Con);
  return 0;
}

// Outside a batch file there are no parameters to move, and this does nothing.
int Shift(Interpreter& shell, const CommandLine&, const Io&) {
  if (BatchFile* batch = shell.batch()) batch->Shift();
  return 0;
}

int Call(Interpreter& shell, const CommandLine& cmd, const Io& io) {
  return shell.Execute(cmd.tail, io, true);
}

// FOR %V IN (set) DO command: the command once for each member of the set, wildcards
// standing for the matching files. In a batch file the commands run before its next line
// (a CALL among them runs its batch file before the next member).
int For(Interpreter& shell, const CommandLine& cmd, const Io& io) {
  const std::string_view text = cmd.tail;
  std::size_t p = 0;
  const std::string var = NextPiece(text, p);
  // The variable is "%" and exactly one character. In a batch file it is typed "%%V", since
  // parameter expansion has already turned "%%" into "%".
  if (var.size() != 2 || var[0] != '%' || Upper(NextPiece(text, p)) != "IN") return SyntaxError(io);
  while (p < text.size() && IsBlank(text[p])) ++p;
  const std::size_t close = text.find(')', p);
  if (p >= text.size() || text[p] != '(' || close == std::string_view::npos) return SyntaxError(io);
  // `close` was searched for from the "(" on, so it lies past it and the length cannot go below
  // zero; "()" gives an empty set. The first ")" ends the set, so no member can contain one.
  const std::string_view set = text.substr(p + 1, close - p - 1);
  p = close + 1;
  if (Upper(NextPiece(text, p)) != "DO") return SyntaxError(io);
  const std::string_view command = TrimLeft(text.substr(p));
  if (command.empty()) return SyntaxError(io);

  std::vector<std::string> members;
  std::string item;
  // Runs one step past the last character, so that the end of the set closes the last item as a
  // separator would.
  for (std::size_t i = 0; i <= set.size(); ++i) {
    if (i < set.size() && !IsBlank(set[i]) && !grammar::In(grammar::kSetSeparators, set[i])) {
      item.push_back(set[i]);
      continue;
    }
    // Separators in a row, or at either end, make no empty members.
    if (item.empty()) continue;
    if (item.find_first_of("*?") == std::string::npos) {
      members.push_back(item);
    } else {
      // A pattern that matches no file adds no members, so the command does not run for it.
      for (const auto& match : MatchFiles(item)) members.push_back(match.dos);
    }
    item.clear();
  }
  // Before a pipe the commands must run now, so that their output is there for the next.
  BatchFile* batch = shell.piping() ? nullptr : shell.batch();
  for (const auto& member : members) {
    std::string line(command);
    for (std::size_t at = line.find(var); at != std::string::npos;
         at = line.find(var, at + member.size())) {
      // The search goes on after the inserted member, not inside it. With "%a" and the member
      // "x%a", searching the new text again would find "%a" each time and never end.
      line.replace(at, var.size(), member);
    }
    if (batch != nullptr) {
      // Nothing runs yet: FOR returns first, and the queued lines come out through BatchFile::Next
      // with the `io` given here.
      batch->Queue(std::move(line), io);
    } else {
      // Taken before the command runs, so that RunBatches is given the level from before any batch
      // file the command starts.
      const std::size_t depth = shell.depth();
      shell.Execute(line, io);
      shell.RunBatches(depth);
      // An EXIT among the commands stops the members still to come.
      if (shell.exiting()) break;
    }
  }
  return 0;
}

constexpr std::array kCommands = {
    Command{"BREAK", Break, "Shows or sets whether DOS checks for Ctrl+C often."},
    Command{"CALL", Call, "Runs a batch file and comes back to the next line."},
    Command{"CD", Cd, "Shows or changes the current directory."},
    Command{"CHDIR", Cd, "The same as CD."},
    Command{"CLS", Cls, "Clears the screen."},
    Command{"CTTY", Ctty, "Hides the console (CTTY NUL) or gives it back (CTTY CON)."},
    Command{"ECHO", Echo, "Prints a text, or turns the echo of batch lines on or off."},
    Command{"EXIT", Exit, "Ends the interpreter, from inside a batch file too."},
    Command{"FOR", For, "Runs a command once for each member of a set."},
    Command{"GOTO", Goto, "Goes on after a label of the batch file."},
    Command{"IF", If, "Runs a command when a condition holds."},
    Command{"LH", LoadHigh, "The same as LOADHIGH."},
    Command{"LOADHIGH", LoadHigh, "Runs a program (DOS loaded it into upper memory)."},
    Command{"PATH", Path, "Shows or sets the directories programs are searched in."},
    Command{"PROMPT", PromptCommand, "Sets the prompt."},
    Command{"REM", Rem, "A remark: does nothing."},
    Command{"SET", Set, "Lists, sets or clears environment variables."},
    Command{"SHIFT", Shift, "Moves the batch parameters down by one."},
    Command{"VER", Ver, "Shows krcmd's version."},
    Command{"VERIFY", Verify, "Shows or sets whether DOS verifies what it writes."},
};

}  // namespace

std::span<const Command> ShellCommands() {
  return kCommands;
}

std::span<const Command> Commands() {
  // Built once, on the first call, and not changed afterwards, so spans of it and the pointers
  // FindCommand gives into it stay valid.
  static const std::vector<Command> all = [] {
    std::vector<Command> rows(ShellCommands().begin(), ShellCommands().end());
    rows.insert(rows.end(), FileCommands().begin(), FileCommands().end());
    rows.insert(rows.end(), ConsoleCommands().begin(), ConsoleCommands().end());
    std::sort(rows.begin(), rows.end(),
              [](const Command& a, const Command& b) { return a.name < b.name; });
    return rows;
  }();
  return all;
}

// A plain scan, so the table need not be sorted. The pointer returned is into the caller's table
// and lasts only as long as that does.
const Command* FindCommand(std::string_view name, std::span<const Command> table) {
  const auto row = std::find_if(table.begin(), table.end(), [&](const Command& command) {
    return krs::EqualsIgnoringCase(command.name, name);
  });
  return row == table.end() ? nullptr : &*row;
}

}  // namespace krcmd
