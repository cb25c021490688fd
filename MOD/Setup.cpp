#include "MOD/Setup.h"

#include <algorithm>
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

std::string Padded(std::string_view text, std::size_t blanks) {
  return std::string(text) + std::string(blanks, ' ');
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

// The drive letter: one key, only a letter accepted.
void TypeDrive(std::uint16_t& drive, int column, int row, int prompt_column,
               std::string_view message) {
  for (;;) {
    MoveTextCursor(U(column), U(row));
    PutChar('_');
    MoveTextCursor(U(column), U(row));
    char temp = 0;
    GetKey(temp);
    temp = Upper(temp);
    if (temp >= 'A' && temp <= 'Z') {
      MoveTextCursor(U(column), U(row));
      PutChar(temp);
      drive = U(krs::DriveNumber(temp));
      return;
    }
    MoveTextCursor(U(prompt_column), 26);
    WriteText(message);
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
    case SaveFailure::None:
    case SaveFailure::Other:
      break;
  }
  return std::string(" Could not save the list to ") + file + ": press a key";
}

// The closing question: "Y" saves, "N" reloads, any other key keeps the list in memory.
// A save that fails, or an answer given away from the start directory, says so on the prompt
// line until the next key.
template <typename List>
void CloseList(List& list, bool home, int column, std::size_t blanks, bool (*save)(const List&),
               void (*reload)(List&), const char* file) {
  MoveTextCursor(U(column), 26);
  PutText(kSaveQuestion);
  PutText(std::string(blanks, ' '));
  char temp = 0;
  GetKey(temp);
  auto report = [&](const std::string& message) {
    const std::size_t width = kSaveQuestion.size() + blanks;
    MoveTextCursor(U(column), 26);
    PutText(Padded(message, width > message.size() ? width - message.size() : 0));
    GetKey(temp);
  };
  const bool yes = temp == 'Y' || temp == 'y';
  const bool no = temp == 'N' || temp == 'n';
  if (!home && (yes || no)) {
    report(" Could not return to the start directory: press a key");
  } else if (yes && !save(list)) {
    report(SaveMessage(file));
  } else if (no) {
    reload(list);
  }
}

}  // namespace

void ModuleInfo(ModuleType& Module, std::uint16_t bg) {
  constexpr std::string_view kName = " Type a Name for this Program entry and press ENTER       ";
  constexpr std::string_view kDrive = " Type the Drive Letter for this Program and press ENTER   ";
  constexpr std::string_view kBadDrive = " Please enter a valid Drive Letter and press ENTER";
  constexpr std::string_view kDir = " Type the Directory Path for this Program and press ENTER ";
  constexpr std::string_view kCreate = " The directory entry does not exist, create it (Y/N)?";
  constexpr std::string_view kReDir = " Please re-enter the Directory Path and press ENTER";
  constexpr std::string_view kProg = " Enter the filename for this Program and press ENTER      ";
  constexpr std::string_view kReProg = " Please re-enter a valid Program Name and press ENTER";
  constexpr std::string_view kParm = " Type the Parameters for this program and press ENTER     ";
  constexpr std::string_view kHint = " Use: %D for the Game Dir, %P for the Player Num          ";
  static_assert(kName.size() == 58 && kDrive.size() == 58 && kDir.size() == 58);
  static_assert(kProg.size() == 58 && kParm.size() == 58 && kHint.size() == 58);
  static_assert(kBadDrive.size() == 50 && kCreate.size() == 53 && kReDir.size() == 51);
  static_assert(kReProg.size() == 53);

  auto prompt = [](std::string_view text) {
    MoveTextCursor(12, 26);
    WriteText(text);
  };
  auto message = [](std::string_view text, std::size_t blanks) {
    MoveTextCursor(12, 26);
    PutText(text);
    PutText(std::string(blanks, ' '));
  };

  // Step 1, the display name.
  prompt(kName);
  MoveTextCursor(12, 17);
  WriteText(" Name: ");
  MoveTextCursor(19, 17);
  WriteText(Module.Name);
  if (TypeField(Module.Name, {19, 17, 0, false, false}).escaped) return;

  // Step 2, the drive letter.
  prompt(kDrive);
  MoveTextCursor(12, 19);
  WriteText(" Dir:   ");
  TypeDrive(Module.Drive, 19, 19, 12, Padded(kBadDrive, 8));

  // Step 3, the directory: it must exist, or be created on request.
  prompt(kDir);
  MoveTextCursor(21, 19);
  Module.Dir[0] = '\\';
  PutText(Shown(Module.Dir));
  for (;;) {
    if (TypeField(Module.Dir, {21, 19, 1, true, true}).escaped) return;
    SelectDrive(Module.Drive);
    if (ChangeDirectory(Shown(Module.Dir))) break;
    message(kCreate, 5);
    MoveTextCursor(66, 26);
    char temp = 0;
    GetKey(temp);
    if (temp == 'Y' || temp == 'y') {
      MakeDirectory(Shown(Module.Dir));
      break;
    }
    message(kReDir, 7);
  }

  // Step 4, the program file: NAME.* in the current directory, a directory of that name too.
  prompt(kProg);
  MoveTextCursor(65, 19);
  WriteText(Module.Prog);
  for (;;) {
    const FieldResult typed = TypeField(Module.Prog, {65, 19, 0, true, false});
    if (typed.escaped) return;
    std::array<char, 12> ProgTemp{};
    std::copy(Module.Prog.begin(), Module.Prog.end(), ProgTemp.begin());
    ProgTemp[static_cast<std::size_t>(typed.length)] = '.';
    ProgTemp[static_cast<std::size_t>(typed.length) + 1] = '*';
    DirectoryEntry DE;
    const std::string_view pattern(ProgTemp.data(), static_cast<std::size_t>(typed.length) + 2);
    if (FindFirstEntry(pattern, AttributeBit(FileAttribute::Directory), DE)) break;
    message(kReProg, 5);
  }

  // Step 5, the parameter template.
  prompt(kParm);
  MoveTextCursor(12, 23);
  WriteText(kHint);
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
  const PointerButton button = LeftButton;
  const std::uint16_t DriveTemp = CurrentDrive();
  DirType DirTemp{};
  if (!GetDir(DirTemp)) {
    MoveTextCursor(15, 17);
    PutText(" Called from: ModuleSetup ");
    return false;
  }
  ModuleMenu(Module, scolor, shadow, bg, go, stop, dm);
  MoveTextCursor(12, 26);
  WriteText(Padded(" Choose a program to setup.....", 27));
  ResetPointer();
  ShowPointer();

  auto ModuleData = [&](std::int16_t j) {
    HidePointer();
    const int column = j % 3;
    const std::int16_t x1 = static_cast<std::int16_t>(96 + 168 * column);
    const std::int16_t x2 = static_cast<std::int16_t>(192 + 168 * column);
    const std::int16_t y1 = static_cast<std::int16_t>(j < 12 ? 63 + 32 * (j / 3) : 191);
    const std::int16_t y2 = static_cast<std::int16_t>(y1 + 17);
    Shadow(U(x1), U(y1), U(x2), U(y2), shadow, scolor, dm);
    ModuleInfo(Module[static_cast<std::size_t>(j)], bg);
    ModuleMenu(Module, scolor, shadow, bg, go, stop, dm);
    Shadow(U(x1), U(y1), U(x2), U(y2), scolor, shadow, dm);
    ShowPointer();
  };

  ButtonSet status = 0;
  std::uint16_t count = 0;
  std::int16_t mx = 0, my = 0;
  for (;;) {
    QueryPresses(button, status, count, mx, my);
    if (count == 0) continue;
    int band = -1;
    for (int b = 0; b < 6 && band < 0; ++b) {
      if (32 * b + 62 < my && my < 32 * b + 82) band = b;
    }
    if (band == 5) {
      if (431 < mx && mx < 529) break;
      continue;
    }
    if (band < 0) continue;
    for (int c = 0; c < 3; ++c) {
      if (103 + 168 * c < mx && mx < 185 + 168 * c) {
        ModuleData(static_cast<std::int16_t>(3 * band + c));
        break;
      }
    }
  }
  const bool home = ReturnTo(DriveTemp, DirTemp);
  HidePointer();
  CloseList(Module, home, 12, 17, &ModuleDataSave, &ModuleDataInit, kModuleFile);
  return true;
}

void GameInfo(GameType& Game, std::uint16_t Num, std::uint16_t bg) {
  constexpr std::string_view kName = " Type a Name for this game entry and press ENTER       ";
  constexpr std::string_view kDrive = " Type the Drive Letter for this game and press ENTER   ";
  constexpr std::string_view kBadDrive = " Please enter a valid Drive Letter and press ENTER";
  constexpr std::string_view kDir = " Type a Directory Path for this game and press ENTER   ";
  constexpr std::string_view kCreate = " The directory entry does not exist, create it (Y/N)?";
  constexpr std::string_view kReDir = " Please re-enter the Directory Path and press ENTER";
  constexpr std::string_view kNum = "Type a Player Number for this game and press ENTER     ";
  constexpr std::string_view kBadNum = "Type a Player Number BETWEEN 1 and 11......            ";
  static_assert(kName.size() == 55 && kDrive.size() == 55 && kDir.size() == 55);
  static_assert(kNum.size() == 55 && kBadNum.size() == 55);

  const int r = 2 * Num + 6;
  auto prompt = [](std::string_view text) {
    MoveTextCursor(8, 26);
    PutText(text);
  };

  prompt(kName);
  if (TypeField(Game.Name, {8, r, 0, false, false}).escaped) return;

  prompt(kDrive);
  TypeDrive(Game.Drive, 29, r, 8, Padded(kBadDrive, 8));

  prompt(kDir);
  MoveTextCursor(32, U(r));
  Game.Dir[0] = '\\';
  PutText(Shown(Game.Dir));
  for (;;) {
    if (TypeField(Game.Dir, {32, r, 1, true, true}).escaped) return;
    SelectDrive(Game.Drive);
    if (ChangeDirectory(Shown(Game.Dir))) break;
    prompt(Padded(kCreate, 2));
    char temp = 0;
    GetKey(temp);
    if (temp == 'Y' || temp == 'y') {
      MakeDirectory(Shown(Game.Dir));
      break;
    }
    prompt(Padded(kReDir, 4));
  }

  prompt(kNum);
  for (;;) {
    if (TypeField(Game.Num, {74, r, 0, false, false}).escaped) return;
    std::uint16_t k = 0;
    std::int16_t j = 0;
    bool Done = false;
    ParseInteger(Game.Num, k, j, Done);
    if (Done && j >= 1 && j <= 11) break;
    prompt(kBadNum);
  }

  Game.Ready = true;
  FloodFill(150, 420, bg);
}

bool GameSetup(GameList& Game, std::uint16_t scolor, std::uint16_t shadow, std::uint16_t bg,
               DrawMode dm) {
  const PointerButton button = LeftButton;
  const std::uint16_t DriveTemp = CurrentDrive();
  DirType DirTemp{};
  if (!GetDir(DirTemp)) {
    MoveTextCursor(15, 17);
    PutText(" Called from: GameSetup   ");
    return false;
  }
  Shadow(96, 63, 176, 80, shadow, scolor, dm);
  Shadow(96, 63, 176, 81, shadow, scolor, dm);
  for (int i = 0; i < 10; ++i) {
    const GameType& g = Game[static_cast<std::size_t>(i)];
    const int r = 2 * i + 6;
    MoveTextCursor(3, U(r));
    WriteText(" ");
    WriteInteger(i, 1);
    WriteText(" ");
    MoveTextCursor(8, U(r));
    WriteText(g.Name);
    MoveTextCursor(29, U(r));
    WriteChar(krs::ShownDrive(g.Drive));
    WriteText(":");
    MoveTextCursor(32, U(r));
    WriteText(g.Dir);
    MoveTextCursor(74, U(r));
    WriteText(g.Num);
    Shadow(23, U(32 * i + 95), 48, U(32 * i + 111), scolor, shadow, dm);
  }
  ResetPointer();
  ShowPointer();

  auto GameData = [&](std::int16_t j) {
    HidePointer();
    Shadow(23, U(32 * j + 95), 48, U(32 * j + 111), shadow, scolor, dm);
    GameInfo(Game[static_cast<std::size_t>(j)], U(j), bg);
    Shadow(23, U(32 * j + 95), 48, U(32 * j + 111), scolor, shadow, dm);
    ShowPointer();
  };

  ButtonSet status = 0;
  std::uint16_t count = 0;
  std::int16_t mx = 0, my = 0;
  for (;;) {
    QueryPresses(button, status, count, mx, my);
    if (count == 0) continue;
    if (62 < my && my < 82) {
      if (439 < mx && mx < 521) break;
      continue;
    }
    if (23 < mx && mx < 49) {
      for (std::int16_t j = 0; j < 10; ++j) {
        if (32 * j + 94 < my && my < 32 * j + 112) {
          GameData(j);
          break;
        }
      }
    }
  }
  const bool home = ReturnTo(DriveTemp, DirTemp);
  HidePointer();
  CloseList(Game, home, 8, 14, &GameDataSave, &GameDataInit, kGameFile);
  return true;
}
