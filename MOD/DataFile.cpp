#include "MOD/DataFile.h"

#include <algorithm>

#include "services/command.h"
#include "services/display.h"
#include "services/files.h"
#include "services/streams.h"

namespace {

template <std::size_t N>
void ReadField(std::array<char, N>& field) {
  for (char& ch : field) ReadChar(ch);
}

template <std::size_t N>
void WriteField(const std::array<char, N>& field) {
  for (char ch : field) WriteChar(ch);
  WriteText(" ");
}

void WriteNumber(int value, std::uint16_t width) {
  WriteInteger(value, width);
  WriteText(" ");
}

bool ReadReady() {
  std::int16_t value = 0;
  ReadInteger(value);
  return value == 1;
}

// A list file that is missing or unreadable loads as an empty list.
bool OpenList(const char* name) {
  OpenInputFile(name);
  return ReadOk();
}

// The module's state. A list loaded empty because its file exists but could not be read is
// unreadable: saving it would replace the user's list with an empty one.
struct ListFiles {
  bool games_unreadable = false;
  bool modules_unreadable = false;
  SaveFailure last_failure = SaveFailure::None;
};
ListFiles files;

// Ends a load. A list that did not open, or whose file could not be read, is the empty list.
template <typename List>
void EndLoad(List& list, bool opened, bool& unreadable, const typename List::value_type& blank) {
  unreadable = krs::InputUnreadable();
  CloseInputFile();
  if (!opened || unreadable) list.fill(blank);
}

// Whether the save of a list is refused before anything is written.
bool SaveRefused(bool unreadable) {
  files.last_failure = unreadable ? SaveFailure::Unreadable : SaveFailure::None;
  return unreadable;
}

// Ends a save: the list's file replaced, or why not.
bool EndSave(bool created) {
  const bool ok = created && CloseOutputFile();
  const krs::ReplaceError error = krs::OutputError();
  if (ok) {
    files.last_failure =
        error == krs::ReplaceError::NotDurable ? SaveFailure::NotDurable : SaveFailure::None;
  } else {
    files.last_failure =
        error == krs::ReplaceError::ReadOnly ? SaveFailure::ReadOnly : SaveFailure::Other;
  }
  return ok;
}

}  // namespace

SaveFailure LastSaveFailure() {
  return files.last_failure;
}

void ResetListFiles() {
  files = {};
}

bool GetDir(DirType& Path) {
  std::uint16_t stat = 0;
  // The interpreter writes the scratch file, never a file a link there leads to. An
  // interpreter that failed (or crashed) may have left an old krdrive.dat behind.
  bool ok = krs::ClearForRedirection("krdrive.dat") && RunCommandLine("cd >krdrive.dat", stat) &&
            stat == 0;
  std::array<char, 42> buffer{};
  if (ok) {
    // The whole first line: a host directory may have blanks in its name.
    OpenInputFile("krdrive.dat");
    ok = ReadOk();
    std::size_t n = 0;
    char ch = 0;
    for (ReadChar(ch); ok && static_cast<unsigned char>(ch) >= 32; ReadChar(ch)) {
      if (n == buffer.size()) {
        ok = false;  // longer than a drive, a colon and 40 characters of path
        break;
      }
      buffer[n++] = ch;
    }
    CloseInputFile();
    while (n > 0 && buffer[n - 1] == ' ') buffer[--n] = '\0';
    ok = ok && n >= 3 && buffer[1] == ':' && buffer[2] == '\\';
  }
  if (!ok) {
    MoveTextCursor(15, 15);
    PutText(" ERROR: Current directory could not be determined. ");
    return false;
  }
  std::copy(buffer.begin() + 2, buffer.end(), Path.begin());
  return true;
}

void GameDataInit(GameList& Game) {
  if (!OpenList(kGameFile)) {
    EndLoad(Game, false, files.games_unreadable, BlankGame());
    return;
  }
  char blank = 0;
  for (GameType& g : Game) {
    ReadField(g.Name);
    ReadChar(blank);
    ReadCardinal(g.Drive);
    ReadField(g.Dir);
    ReadChar(blank);
    ReadField(g.Num);
    ReadChar(blank);
    g.Ready = ReadReady();
    ReadChar(blank);
  }
  EndLoad(Game, true, files.games_unreadable, BlankGame());
}

void ModuleDataInit(ModuleList& Module) {
  if (!OpenList(kModuleFile)) {
    EndLoad(Module, false, files.modules_unreadable, BlankModule());
    return;
  }
  char blank = 0;
  for (ModuleType& m : Module) {
    ReadField(m.Name);
    ReadChar(blank);
    ReadCardinal(m.Drive);
    ReadField(m.Dir);
    ReadChar(blank);
    ReadField(m.Prog);
    ReadChar(blank);
    ReadField(m.Var);
    ReadChar(blank);
    m.Ready = ReadReady();
    ReadChar(blank);
  }
  EndLoad(Module, true, files.modules_unreadable, BlankModule());
}

bool GameDataSave(const GameList& Game) {
  if (SaveRefused(files.games_unreadable)) return false;
  if (!CreateOutputFile(kGameFile)) return EndSave(false);
  for (const GameType& g : Game) {
    WriteField(g.Name);
    WriteNumber(g.Drive, 2);
    WriteField(g.Dir);
    WriteField(g.Num);
    WriteNumber(g.Ready ? 1 : 0, 1);
    WriteLineEnd();
  }
  return EndSave(true);
}

bool ModuleDataSave(const ModuleList& Module) {
  if (SaveRefused(files.modules_unreadable)) return false;
  if (!CreateOutputFile(kModuleFile)) return EndSave(false);
  for (const ModuleType& m : Module) {
    WriteField(m.Name);
    WriteNumber(m.Drive, 2);
    WriteField(m.Dir);
    WriteField(m.Prog);
    WriteField(m.Var);
    WriteNumber(m.Ready ? 1 : 0, 1);
    WriteLineEnd();
  }
  return EndSave(true);
}
