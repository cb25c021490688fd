#include "MOD/RunMod.h"

#include <string_view>

#include "MOD/DataFile.h"
#include "MOD/Menu.h"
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
  HidePointer();
  std::size_t n = 0;
  auto put = [&](std::string_view text) {
    for (char ch : text) {
      if (n < Command.size()) Command[n++] = ch;
    }
  };
  // What comes from the entries is put in so that the interpreter reads it as it stands, each
  // inside one argument: never a redirection or a second command (a quote of the template
  // already around it is used as it is).
  int last = 7;
  while (last >= 0 && Module.Prog[static_cast<std::size_t>(last)] == ' ') --last;
  put(krs::InterpreterLiteral(
      std::string_view(Module.Prog.data(), static_cast<std::size_t>(last + 1)),
      krs::LiteralPlace::CommandWord));
  put(" ");

  // The directory as every other reader sees it (up to its NUL), without trailing blanks.
  std::string_view dir = Shown(Game.Dir);
  while (!dir.empty() && dir.back() == ' ') dir.remove_suffix(1);
  const std::string directory = std::string{krs::ShownDrive(Game.Drive), ':'} + std::string(dir);
  std::string number;
  for (char ch : Game.Num) {
    if (ch != ' ') number.push_back(ch);
  }

  const auto& var = Module.Var;
  bool quoted = false;  // inside a quote the template opened
  auto place = [&] {
    return quoted ? krs::LiteralPlace::InsideQuote : krs::LiteralPlace::Argument;
  };
  for (std::size_t i = 0; i < var.size(); ++i) {
    const char next = i + 1 < var.size() ? var[i + 1] : '\0';
    if (var[i] == '%' && (next == 'd' || next == 'D')) {
      put(krs::InterpreterLiteral(directory, place()));
      ++i;
    } else if (var[i] == '%' && (next == 'p' || next == 'P')) {
      put(krs::InterpreterLiteral(number, place()));
      ++i;
    } else if (var[i] != '%') {
      quoted ^= var[i] == '"';
      put(std::string_view(&var[i], 1));
    }
  }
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
    ShowPrompt();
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
