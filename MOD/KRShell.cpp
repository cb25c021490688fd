#include "MOD/KRShell.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "MOD/DataFile.h"
#include "MOD/Menu.h"
#include "MOD/RunMod.h"
#include "MOD/Setup.h"
#include "services/ascii.h"
#include "services/datadir.h"
#include "services/display.h"
#include "services/drives.h"
#include "services/textscreen.h"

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
                       krs::DriveLetter(drive), krs::Visible(dir).c_str(), dir.size());
  } else {
    (void)std::fprintf(stderr,
                       "krshell: the start directory cannot be named exactly as a DOS path (it "
                       "lies on no drive, or a name in it ends in a blank or holds a backslash or "
                       "a control character).\nMap a drive to it");
  }
  // The example takes a letter that maps nothing yet: D: may be the user's games drive.
  const char free_letter = krs::FreeDriveLetter();
  if (free_letter == 0) {
    (void)std::fprintf(stderr, " (every letter from D: is taken).\n");
    return false;
  }
  (void)std::fprintf(stderr,
                     ", for example:\n  KRSHELL_DRIVE_%c=\"$PWD\" krshell\nor by a line "
                     "\"%c = <directory>\" in the [drives] section of %s.\n",
                     free_letter, free_letter, krs::Visible(krs::ConfigurationPath()).c_str());
  return false;
}

// A launch from the desktop menu has no terminal to read standard error on: what is wrong in
// the configuration file is shown on a text page of its own, until a key, so that a drive
// that is missing is not missed.
void ShowProblems(const std::vector<std::string>& problems) {
  if (problems.empty()) return;
  RestoreTextMode();  // the window's icon was drawn on the graphics screen
  int row = 0;
  // Long lines go on in the next row; the last two rows are the key's.
  auto show = [&](std::string_view text) {
    do {
      const std::string_view part = text.substr(0, krs::kTextColumns);
      for (std::size_t column = 0; column < part.size(); ++column)
        krs::TextPut(static_cast<int>(column), row, part[column]);
      text.remove_prefix(part.size());
      ++row;
    } while (!text.empty() && row < krs::kTextRows - 2);
  };
  show("The configuration file has problems; what they name is ignored:");
  ++row;
  std::size_t shown = 0;
  for (; shown < problems.size() && row < krs::kTextRows - 2; ++shown) show(problems[shown]);
  if (shown < problems.size()) {
    row = krs::kTextRows - 2;
    show("More than fit here: standard error has them all.");
  }
  row = krs::kTextRows - 1;
  show("Press a key to start the shell.");
  char key = 0;
  GetKey(key);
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

int KRShell(const std::vector<std::string>& problems) {
  if (!StartDirectoryFits()) return 1;
  try {
    ShowProblems(problems);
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
