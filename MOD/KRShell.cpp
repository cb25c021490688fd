#include "MOD/KRShell.h"

#include <cstdio>
#include <string>

#include "MOD/DataFile.h"
#include "MOD/Menu.h"
#include "MOD/RunMod.h"
#include "MOD/Setup.h"
#include "services/datadir.h"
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
  (void)std::fprintf(stderr,
                     ", for example:\n  KRSHELL_DRIVE_D=\"$PWD\" krshell\nor by a line "
                     "\"D = <directory>\" in the [drives] section of %s.\n",
                     krs::ConfigurationPath().c_str());
  return false;
}

void DrawMainMenu() {
  MainMenu(kColours.scolor, kColours.shadow, kColours.bg, kColours.stop, kColours.go, SetPixels,
           Game);
}

void DrawSetupMenu() {
  SetupMenu(kColours.scolor, kColours.shadow, kColours.bg, kColours.go, SetPixels);
}

// A setup screen that could not capture the directory has said why under the Setup menu:
// the lines stay until a key, where redrawing the menu at once would cover them unread.
void AcknowledgeFailure() {
  MoveTextCursor(15, 19);
  PutText(" Press a key ");
  char key = 0;
  GetKey(key);
}

void SetupLoop() {
  ShowScreen(DrawSetupMenu);
  for (;;) {
    const Point p = NextPress();
    if (kSetupGames.hit.Contains(p)) {
      ShowScreen([] {
        if (!GameSetup(Game, kColours.scolor, kColours.shadow, kColours.bg, SetPixels))
          AcknowledgeFailure();
        DrawSetupMenu();
      });
    } else if (kSetupPrograms.hit.Contains(p)) {
      ShowScreen([] {
        if (!ModuleSetup(Module, kColours.scolor, kColours.shadow, kColours.bg, kColours.go,
                         kColours.stop, SetPixels))
          AcknowledgeFailure();
        DrawSetupMenu();
      });
    } else if (kSetupExit.hit.Contains(p)) {
      ShowScreen(DrawMainMenu);
      return;
    }
  }
}

void MainLoop() {
  for (;;) {
    const Point p = NextPress();
    if (kMainSetup.hit.Contains(p)) {
      SetupLoop();
    } else if (kMainHelp.hit.Contains(p)) {
      // Help has no screen.
    } else if (kMainExit.hit.Contains(p)) {
      return;
    } else if (const int row = GameRowHit(p); row >= 0) {
      RunGame(static_cast<std::int16_t>(row));
    }
  }
}

}  // namespace

void RunGame(std::int16_t j) {
  const GameType& game = Game[static_cast<std::size_t>(j)];
  if (!game.Ready) return;
  ShowScreen([&] {
    Outline(GameRowAt(j).button, Look::Pressed, kColours.scolor, kColours.shadow, SetPixels);
    RunModule(Module, game, kColours.scolor, kColours.shadow, kColours.bg, kColours.go,
              kColours.stop, SetPixels);
    DrawMainMenu();
  });
}

void ResetModules() {
  Game = {};
  Module = {};
  ResetListFiles();
}

int KRShell() {
  if (!StartDirectoryFits()) return 1;
  try {
    GameDataInit(Game);
    ModuleDataInit(Module);
    ShowScreen(DrawMainMenu);
    MainLoop();
  } catch (const BreakRequest&) {
    // Ctrl+C, Ctrl+Break or the window closed: the normal way out.
  }
  RestoreTextMode();
  return 0;
}
