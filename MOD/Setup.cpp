#include "MOD/Setup.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "MOD/DataFile.h"
#include "MOD/Graphic1.h"
#include "MOD/Menu.h"
#include "services/ascii.h"
#include "services/drives.h"
#include "services/keys.h"
#include "services/streams.h"

namespace {

std::uint16_t U(int v) {
  return static_cast<std::uint16_t>(v);
}

using krs::Upper;

// One text field typed in place: the "_" mark at the cursor, each key stored at once.
struct FieldEdit {
  int column;  // of position 0
  int row;
  int first;       // first position typed
  bool upper;      // small letters made capitals
  bool directory;  // ENTER leaves one NUL, then blanks
};

struct FieldResult {
  bool escaped = false;
  int length = 0;  // characters before the ENTER fill; the whole field when it filled up
};

FieldResult TypeField(std::span<char> field, const FieldEdit& f) {
  FieldResult result;
  const int last = static_cast<int>(field.size()) - 1;
  int i = f.first;
  while (i <= last) {
    do {
      MoveTextCursor(U(f.column + i), U(f.row));
      PutChar('_');
    } while (!KeyWaiting());
    MoveTextCursor(U(f.column + i), U(f.row));
    char& at = field[static_cast<std::size_t>(i)];
    GetKey(at);
    if (f.upper) at = Upper(at);
    if (at == krs::key::Enter) {
      result.length = i;
      for (int p = i; p <= last; ++p) {
        field[static_cast<std::size_t>(p)] = (f.directory && p == i) ? '\0' : ' ';
        PutChar(' ');
      }
      return result;
    }
    if (at == krs::key::Backspace) {
      at = ' ';
      PutChar(' ');
      if (i > f.first) --i;
      continue;
    }
    if (at == krs::key::Escape) {
      at = ' ';
      result.escaped = true;
      return result;
    }
    PutChar(at);
    ++i;
    result.length = i;
  }
  return result;
}

// A prompt line: where it starts and how many cells it covers. Each text written on it is
// filled with blanks to that width, so that it covers the text before it.
struct PromptLine {
  Cell at;
  std::size_t width;
  void Write(std::string_view text) const {  // in the console's colour
    MoveTextCursor(at.column, at.row);
    WriteText(PadTo(text, width));
  }
  void Put(std::string_view text) const {  // in PutText's colour
    MoveTextCursor(at.column, at.row);
    PutText(PadTo(text, width));
  }
};
constexpr PromptLine kProgramLine{kProgramPrompt, kProgramPromptWidth};
constexpr PromptLine kGameLine{kGamePrompt, kGamePromptWidth};

constexpr std::string_view kBadDrive = " Please enter a valid Drive Letter and press ENTER";
constexpr std::string_view kCreate = " The directory entry does not exist, create it (Y/N)?";
constexpr std::string_view kReDir = " Please re-enter the Directory Path and press ENTER";

// The drive letter: one key, only a letter accepted.
void TypeDrive(std::uint16_t& drive, Cell cell, const PromptLine& line) {
  for (;;) {
    MoveTextCursor(cell.column, cell.row);
    PutChar('_');
    MoveTextCursor(cell.column, cell.row);
    char temp = 0;
    GetKey(temp);
    temp = Upper(temp);
    if (temp >= 'A' && temp <= 'Z') {
      MoveTextCursor(cell.column, cell.row);
      PutChar(temp);
      drive = U(krs::DriveNumber(temp));
      return;
    }
    // Both editors follow it with the blanks of the program editor's line, the wider.
    MoveTextCursor(line.at.column, line.at.row);
    WriteText(PadTo(kBadDrive, kProgramPromptWidth));
  }
}

// The directory, behind its "\", typed again until it can be entered or, on "Y", has been
// made. The answer is read with the cursor at `answer`, or where the question ends. FALSE on
// ESC.
bool TypeDirectory(DirType& dir, std::uint16_t drive, Cell field, const PromptLine& line,
                   std::optional<Cell> answer) {
  MoveTextCursor(field.column, field.row);
  dir[0] = '\\';
  PutText(Shown(dir));
  for (;;) {
    if (TypeField(dir, {field.column, field.row, 1, true, true}).escaped) return false;
    SelectDrive(drive);
    if (ChangeDirectory(Shown(dir))) return true;
    line.Put(kCreate);
    if (answer) MoveTextCursor(answer->column, answer->row);
    char temp = 0;
    GetKey(temp);
    if (temp == 'Y' || temp == 'y') {
      MakeDirectory(Shown(dir));
      return true;
    }
    line.Put(kReDir);
  }
}

// The program file: NAME.* in the current directory, a directory of that name too. FALSE on
// ESC.
bool TypeProgram(std::array<char, 8>& prog, Cell field, const PromptLine& line) {
  for (;;) {
    const FieldResult typed = TypeField(prog, {field.column, field.row, 0, true, false});
    if (typed.escaped) return false;
    std::array<char, 12> ProgTemp{};
    std::copy(prog.begin(), prog.end(), ProgTemp.begin());
    ProgTemp[static_cast<std::size_t>(typed.length)] = '.';
    ProgTemp[static_cast<std::size_t>(typed.length) + 1] = '*';
    DirectoryEntry DE;
    const std::string_view pattern(ProgTemp.data(), static_cast<std::size_t>(typed.length) + 2);
    if (FindFirstEntry(pattern, AttributeBit(FileAttribute::Directory), DE)) return true;
    line.Put(" Please re-enter a valid Program Name and press ENTER");
  }
}

constexpr std::string_view kSaveQuestion = " Do you wish to save your changes (Y/N)? ";

// Back in the captured start directory, exactly: a list is saved or reloaded nowhere else.
bool ReturnTo(std::uint16_t drive, const DirType& dir) {
  SelectDrive(drive);
  if (!ChangeDirectory(Shown(dir)) || CurrentDrive() != drive) return false;
  return krs::EqualsIgnoringCase(Shown(dir), krs::DosDirectory(drive));
}

std::string SaveMessage(const char* file) {
  switch (LastSaveFailure()) {
    case SaveFailure::Unreadable:
      return std::string(" ") + file + " could not be read: not saved, press a key";
    case SaveFailure::ReadOnly:
      return std::string(" ") + file + " is read-only: not saved, press a key";
    case SaveFailure::NotDurable:
      return std::string(" ") + file + " written, not flushed to disk: press a key";
    case SaveFailure::None:
    case SaveFailure::Other:
      break;
  }
  return std::string(" Could not save the list to ") + file + ": press a key";
}

// The closing question: "Y" saves, "N" reloads, any other key keeps the list in memory.
// A save that fails or may not last, or an answer given away from the start directory, says so
// on the prompt line until the next key.
template <typename List>
void CloseList(List& list, bool home, const PromptLine& line, bool (*save)(const List&),
               void (*reload)(List&), const char* file) {
  line.Put(kSaveQuestion);
  char temp = 0;
  GetKey(temp);
  auto report = [&](const std::string& message) {
    line.Put(message);
    GetKey(temp);
  };
  const bool yes = temp == 'Y' || temp == 'y';
  const bool no = temp == 'N' || temp == 'n';
  if (!home && (yes || no)) {
    report(" Could not return to the start directory: press a key");
  } else if (yes) {
    // A list that reached its file but may not last says so too.
    if (!save(list) || LastSaveFailure() == SaveFailure::NotDurable) report(SaveMessage(file));
  } else if (no) {
    reload(list);
  }
}

}  // namespace

void ModuleInfo(ModuleType& Module, std::uint16_t bg) {
  const PromptLine& line = kProgramLine;

  // Step 1, the display name.
  line.Write(" Type a Name for this Program entry and press ENTER");
  MoveTextCursor(12, 17);
  WriteText(" Name: ");
  MoveTextCursor(19, 17);
  WriteText(Module.Name);
  if (TypeField(Module.Name, {19, 17, 0, false, false}).escaped) return;

  // Step 2, the drive letter.
  line.Write(" Type the Drive Letter for this Program and press ENTER");
  MoveTextCursor(12, 19);
  WriteText(" Dir:   ");
  TypeDrive(Module.Drive, {19, 19}, line);

  // Step 3, the directory: it must exist, or be created on request.
  line.Write(" Type the Directory Path for this Program and press ENTER");
  if (!TypeDirectory(Module.Dir, Module.Drive, {21, 19}, line, Cell{66, 26})) return;

  // Step 4, the program file.
  line.Write(" Enter the filename for this Program and press ENTER");
  MoveTextCursor(65, 19);
  WriteText(Module.Prog);
  if (!TypeProgram(Module.Prog, {65, 19}, line)) return;

  // Step 5, the parameter template.
  line.Write(" Type the Parameters for this program and press ENTER");
  MoveTextCursor(12, 23);
  WriteText(PadTo(" Use: %D for the Game Dir, %P for the Player Num", line.width));
  MoveTextCursor(12, 21);
  WriteText(" Parm: ");
  MoveTextCursor(19, 21);
  PutText(Shown(Module.Var));
  if (TypeField(Module.Var, {19, 21, 0, false, false}).escaped) return;

  Module.Ready = true;
  FloodFill(150, 420, bg);
}

bool ModuleSetup(ModuleList& Module, std::uint16_t scolor, std::uint16_t shadow, std::uint16_t bg,
                 std::uint16_t go, std::uint16_t stop, DrawMode dm) {
  const std::uint16_t DriveTemp = CurrentDrive();
  DirType DirTemp{};
  if (!GetDir(DirTemp)) {
    MoveTextCursor(15, 17);
    PutText(" Called from: ModuleSetup ");
    return false;
  }
  ShowScreen([&] {
    ModuleMenu(Module, scolor, shadow, bg, go, stop, dm);
    kProgramLine.Write(" Choose a program to setup.....");
  });

  // The pointer is not reset: it stays where the press was.
  auto ModuleData = [&](std::int16_t j) {
    HidePointer();
    const Box outline = ProgramSlotAt(j).outline;
    Outline(outline, Look::Pressed, scolor, shadow, dm);
    ModuleInfo(Module[static_cast<std::size_t>(j)], bg);
    ModuleMenu(Module, scolor, shadow, bg, go, stop, dm);
    Outline(outline, Look::Raised, scolor, shadow, dm);
    ShowPointer();
  };

  for (;;) {
    const Point p = NextPress();
    if (kProgramExit.setup_hit.Contains(p)) break;
    const int hit = ProgramSlotHit(p);
    if (hit >= 0) ModuleData(static_cast<std::int16_t>(hit));
  }
  const bool home = ReturnTo(DriveTemp, DirTemp);
  HidePointer();
  CloseList(Module, home, kProgramLine, &ModuleDataSave, &ModuleDataInit, kModuleFile);
  return true;
}

void GameInfo(GameType& Game, std::uint16_t Num, std::uint16_t bg) {
  const PromptLine& line = kGameLine;
  const GameRow row = GameRowAt(Num);
  const int r = row.name.row;

  line.Put(" Type a Name for this game entry and press ENTER");
  if (TypeField(Game.Name, {row.name.column, r, 0, false, false}).escaped) return;

  line.Put(" Type the Drive Letter for this game and press ENTER");
  TypeDrive(Game.Drive, row.drive, line);

  line.Put(" Type a Directory Path for this game and press ENTER");
  if (!TypeDirectory(Game.Dir, Game.Drive, row.dir, line, std::nullopt)) return;

  line.Put("Type a Player Number for this game and press ENTER");
  for (;;) {
    if (TypeField(Game.Num, {row.player.column, r, 0, false, false}).escaped) return;
    std::uint16_t k = 0;
    std::int16_t j = 0;
    bool Done = false;
    ParseInteger(Game.Num, k, j, Done);
    if (Done && j >= 1 && j <= 11) break;
    line.Put("Type a Player Number BETWEEN 1 and 11......");
  }

  Game.Ready = true;
  FloodFill(150, 420, bg);
}

bool GameSetup(GameList& Game, std::uint16_t scolor, std::uint16_t shadow, std::uint16_t bg,
               DrawMode dm) {
  const std::uint16_t DriveTemp = CurrentDrive();
  DirType DirTemp{};
  if (!GetDir(DirTemp)) {
    MoveTextCursor(15, 17);
    PutText(" Called from: GameSetup   ");
    return false;
  }
  Box games = kSetupGames.outline;
  Outline(games, Look::Pressed, scolor, shadow, dm);
  ++games.bottom;
  Outline(games, Look::Pressed, scolor, shadow, dm);
  for (int i = 0; i < 10; ++i) {
    const GameType& g = Game[static_cast<std::size_t>(i)];
    const GameRow row = GameRowAt(i);
    MoveTextCursor(row.number.column, row.number.row);
    WriteText(" ");
    WriteInteger(i, 1);
    WriteText(" ");
    MoveTextCursor(row.name.column, row.name.row);
    WriteText(g.Name);
    MoveTextCursor(row.drive.column, row.drive.row);
    WriteChar(krs::ShownDrive(g.Drive));
    WriteText(":");
    MoveTextCursor(row.dir.column, row.dir.row);
    WriteText(g.Dir);
    MoveTextCursor(row.player.column, row.player.row);
    WriteText(g.Num);
    Outline(row.button, Look::Raised, scolor, shadow, dm);
  }
  ResetPointer();
  ShowPointer();

  // The pointer is not reset, and the row goes on showing what was typed.
  auto GameData = [&](std::int16_t j) {
    HidePointer();
    const Box button = GameRowAt(j).button;
    Outline(button, Look::Pressed, scolor, shadow, dm);
    GameInfo(Game[static_cast<std::size_t>(j)], U(j), bg);
    Outline(button, Look::Raised, scolor, shadow, dm);
    ShowPointer();
  };

  for (;;) {
    const Point p = NextPress();
    if (kSetupExit.hit.Contains(p)) break;
    const int row = GameRowHit(p);
    if (row >= 0) GameData(static_cast<std::int16_t>(row));
  }
  const bool home = ReturnTo(DriveTemp, DirTemp);
  HidePointer();
  CloseList(Game, home, kGameLine, &GameDataSave, &GameDataInit, kGameFile);
  return true;
}
