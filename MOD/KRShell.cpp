#include "MOD/KRShell.h"

#include <cstdio>
#include <string>

#include "MOD/DataFile.h"
#include "MOD/Graphic1.h"
#include "MOD/Menu.h"
#include "MOD/RunMod.h"
#include "MOD/Setup.h"
#include "services/display.h"
#include "services/drives.h"

GameList Game;
ModuleList Module;

namespace {

// The directory fields hold 40 characters: a longer start directory could not be captured,
// and the lists would be saved elsewhere. So would they if its DOS path led to another
// directory on the way back.
bool StartDirectoryFits() {
  const std::uint16_t drive = CurrentDrive();
  const std::string dir = krs::DosDirectory(drive);
  if (dir.size() <= 40 && krs::WorkingDirectoryNameable()) return true;
  if (dir.size() > 40) {
    (void)std::fprintf(stderr,
                       "krshell: the start directory %c:%s is too long as a DOS path (%zu "
                       "characters, at most 40).\nMap a drive to it or to a directory above it",
                       krs::DriveLetter(drive), dir.c_str(), dir.size());
  } else {
    (void)std::fprintf(stderr,
                       "krshell: the start directory cannot be named exactly as a DOS path (it "
                       "lies on no drive, or a name in it ends in a blank or holds a backslash or "
                       "a control character).\nMap a drive to it");
  }
  (void)std::fprintf(stderr, ", for example:\n  KRSHELL_DRIVE_D=\"$PWD\" krshell\n");
  return false;
}

void SetupLoop() {
  HidePointer();
  SetupMenu(9, 1, 8, 10, SetPixels);
  ResetPointer();
  ShowPointer();
  ButtonSet status = 0;
  std::uint16_t count = 0;
  std::int16_t mx = 0, my = 0;
  for (;;) {
    QueryPresses(LeftButton, status, count, mx, my);
    if (count == 0 || !(62 < my && my < 82)) continue;
    if (95 < mx && mx < 177) {
      HidePointer();
      GameSetup(Game, 9, 1, 8, SetPixels);
      SetupMenu(9, 1, 8, 10, SetPixels);
      ResetPointer();
      ShowPointer();
    } else if (271 < mx && mx < 353) {
      HidePointer();
      ModuleSetup(Module, 9, 1, 8, 10, 2, SetPixels);
      SetupMenu(9, 1, 8, 10, SetPixels);
      ResetPointer();
      ShowPointer();
    } else if (439 < mx && mx < 521) {
      HidePointer();
      MainMenu(9, 1, 8, 2, 10, SetPixels, Game);
      ResetPointer();
      ShowPointer();
      return;
    }
  }
}

void MainLoop() {
  ButtonSet status = 0;
  std::uint16_t count = 0;
  std::int16_t mx = 0, my = 0;
  for (;;) {
    QueryPresses(LeftButton, status, count, mx, my);
    if (count == 0) continue;
    if (94 < my && my < 113 && mx > 300) {
      if (318 < mx && mx < 400) {
        SetupLoop();
      } else if (423 < mx && mx < 504) {
        // Help has no screen.
      } else if (526 < mx && mx < 617) {
        return;
      }
    } else if (23 < mx && mx < 49) {
      for (std::int16_t j = 0; j < 10; ++j) {
        if (32 * j + 94 < my && my < 32 * j + 112) {
          RunGame(j);
          break;
        }
      }
    }
  }
}

}  // namespace

void RunGame(std::int16_t j) {
  if (!Game[static_cast<std::size_t>(j)].Ready) return;
  HidePointer();
  Shadow(23, static_cast<std::uint16_t>(32 * j + 95), 48, static_cast<std::uint16_t>(32 * j + 111),
         1, 9, SetPixels);
  RunModule(Module, Game[static_cast<std::size_t>(j)], 9, 1, 8, 10, 2, SetPixels);
  MainMenu(9, 1, 8, 2, 10, SetPixels, Game);
  ResetPointer();
  ShowPointer();
}

int KRShell() {
  if (!StartDirectoryFits()) return 1;
  try {
    GameDataInit(Game);
    ModuleDataInit(Module);
    MainMenu(9, 1, 8, 2, 10, SetPixels, Game);
    ResetPointer();
    ShowPointer();
    MainLoop();
  } catch (const BreakRequest&) {
    // Ctrl+C, Ctrl+Break or the window closed: the normal way out.
  }
  RestoreTextMode();
  return 0;
}
