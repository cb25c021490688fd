#include "MOD/RunMod.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "MOD/DataFile.h"
#include "MOD/Menu.h"
#include "krcmd/grammar.h"
#include "krcmd/quoting.h"
#include "services/command.h"
#include "services/drives.h"
#include "services/streams.h"

namespace {

void ShowPrompt() {
  MoveTextCursor(kProgramPrompt.column, kProgramPrompt.row);
  WriteText(PadTo(" Choose a Program to run.....", kProgramPromptWidth));
}

}  // namespace

void CreateCommand(const ModuleType& Module, const GameType& Game, CommandType& Command,
                   std::uint16_t& Len) {
  using krcmd::LiteralPlace;
  HidePointer();
  // What comes from the entries is put in so that the interpreter reads it as it stands, each
  // inside one word: never a redirection or a second command (a quote of the template already
  // around it is used as it is).
  int last = 7;
  while (last >= 0 && Module.Prog[static_cast<std::size_t>(last)] == ' ') --last;
  std::string line;
  krcmd::ComposedLine reader;
  auto put = [&](std::string_view text) {
    line += text;
    reader.Add(text);
  };
  // The program field's blanks split it, as the line was always composed: "REPORT /X" runs
  // REPORT with /X. Each of its words is still a literal, so that no character of the field
  // becomes syntax ("ECHO.X" stays one name, not the built-in ECHO).
  const std::string_view prog(Module.Prog.data(), static_cast<std::size_t>(last + 1));
  for (std::size_t at = 0; at < prog.size();) {
    const std::size_t end = std::min(prog.find(' ', at), prog.size());
    if (end > at) put(krcmd::InterpreterLiteral(prog.substr(at, end - at), reader.Place()));
    if (end < prog.size()) put(" ");
    at = end + 1;
  }
  put(" ");

  // The directory as every other reader sees it (up to its NUL), without trailing blanks.
  std::string_view dir = Shown(Game.Dir);
  while (!dir.empty() && dir.back() == ' ') dir.remove_suffix(1);
  const std::string directory = std::string{krs::ShownDrive(Game.Drive), ':'} + std::string(dir);
  std::string number;
  for (char ch : Game.Num) {
    if (ch != ' ') number.push_back(ch);
  }

  // Without a program name the template's first word is the command word. A value there is
  // quoted as a command word, and so is each character of the template after it in that
  // word: a "\" or "." there would otherwise end a built-in's name that the value spelt. An
  // escape of the template's just before a value is made a pair of its own, as krcmd reads a
  // lone one, so that it cannot pair with the value's first character.
  bool value_in_word = false;
  auto put_value = [&](const std::string& value) {
    if (!value.empty() && reader.EscapePending()) put(std::string(1, krcmd::grammar::kQuoteEscape));
    put(krcmd::InterpreterLiteral(value, reader.Place()));
    value_in_word = value_in_word || (!value.empty() && reader.InCommandWord());
  };
  const auto& var = Module.Var;
  for (std::size_t i = 0; i < var.size(); ++i) {
    const char next = i + 1 < var.size() ? var[i + 1] : '\0';
    if (var[i] == '%' && (next == 'd' || next == 'D')) {
      put_value(directory);
      ++i;
    } else if (var[i] == '%' && (next == 'p' || next == 'P')) {
      put_value(number);
      ++i;
    } else if (var[i] != '%') {
      const std::string_view ch(&var[i], 1);
      value_in_word = value_in_word && reader.InCommandWord();
      krcmd::ComposedLine after = reader;
      after.Add(ch);
      const bool in_name = value_in_word && reader.Place() == LiteralPlace::CommandWord &&
                           after.Place() == LiteralPlace::CommandWord;
      put(in_name ? krcmd::InterpreterLiteral(ch, LiteralPlace::CommandWord) : std::string(ch));
    }
  }
  const std::size_t n = std::min(line.size(), Command.size());
  std::copy_n(line.begin(), n, Command.begin());
  Len = static_cast<std::uint16_t>(n - 1);
}

void RunModule(ModuleList Module, GameType Game, std::uint16_t scolor, std::uint16_t shadow,
               std::uint16_t bg, std::uint16_t go, std::uint16_t stop, DrawMode dm) {
  const std::uint16_t DriveTemp = CurrentDrive();
  DirType DirTemp{};
  const bool captured = GetDir(DirTemp);
  CommandType Command{};
  std::uint16_t Len = 0;
  std::uint16_t stat = 0;

  auto draw = [&] {
    ModuleMenu(Module, scolor, shadow, bg, go, stop, dm);
    // Without the capture Exit cannot come back to this directory: the prompt line says so
    // instead of the menu hiding GetDir's error line.
    if (captured) {
      ShowPrompt();
    } else {
      MoveTextCursor(kProgramPrompt.column, kProgramPrompt.row);
      WriteText(PadTo(" ERROR: Current directory could not be determined.", kProgramPromptWidth));
    }
  };
  ShowScreen(draw);

  auto RunCommand = [&](std::int16_t j) {
    const ModuleType& m = Module[static_cast<std::size_t>(j)];
    if (!m.Ready) return;
    SelectDrive(m.Drive);
    ChangeDirectory(std::string_view(m.Dir.data(), m.Dir.size()));
    RestoreTextMode();
    CreateCommand(m, Game, Command, Len);
    RunCommandLine(std::string_view(Command.data(), static_cast<std::size_t>(Len) + 1), stat);
    RunCommandLine("Pause", stat);
    ScrInit(bg);
    ShowScreen(draw);
  };

  for (;;) {
    const Point p = NextPress();
    if (kProgramExit.run_hit.Contains(p)) break;
    const int hit = ProgramSlotHit(p);
    if (hit >= 0) RunCommand(static_cast<std::int16_t>(hit));
  }
  SelectDrive(DriveTemp);
  // Without a captured directory only the drive goes back.
  if (captured) ChangeDirectory(std::string_view(DirTemp.data(), DirTemp.size()));
  HidePointer();
}
