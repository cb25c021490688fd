// The two list files, krgame.dat and krprog.dat, in the current directory: their loaders and
// their writer; and the capture of the current directory through the command interpreter.
#pragma once

#include "MOD/Types.h"

// The current directory of the current drive, without the drive, as "cd >krdrive.dat" shows
// it; NULs after it. FALSE (and an error line on the screen) when it cannot be learnt.
bool GetDir(DirType& Path);

void GameDataInit(GameList& Game);
void ModuleDataInit(ModuleList& Module);

// Replace the list file with the list; FALSE, with the old file intact, when that fails. A list
// loaded empty because its file could not be read is never saved over that file.
bool GameDataSave(const GameList& Game);
bool ModuleDataSave(const ModuleList& Module);

// NotDurable: the save succeeded, the list is in its file, but the directory could not be
// flushed, so a power loss soon after could bring the old list back.
enum class SaveFailure { None, Unreadable, ReadOnly, Other, NotDurable };
// Why the last save failed, or fell short.
SaveFailure LastSaveFailure();

// Forgets which lists were unreadable and the last save's failure, as at start-up.
void ResetListFiles();

inline constexpr const char* kGameFile = "krgame.dat";
inline constexpr const char* kModuleFile = "krprog.dat";
