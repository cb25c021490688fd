// DOS programs run through DOSBox: which program files are DOS executables, and a run of one
// inside the emulator as DOS would run it. The shell's drives are mounted, their current
// directories current; a helper of krcmd's own (DOSRUN.COM) starts the program with its command
// tail byte for byte and reports its error level and the text screen it left, which krcmd then
// draws on its terminal. The emulator is KRSHELL_DOSBOX (a path, or "none" for off), else
// `dosbox` on PATH. Programs run one after another in one machine (krcmd/machine.h), which
// has a configuration and a home directory of its own, removed when it ends, so the user's
// ~/.dosbox is never read or written; the user's settings come from
// $XDG_CONFIG_HOME/krshell/dosbox.conf and a DOSBOX.CONF beside the program, their [autoexec]
// left out: the drives are the shell's.
// Under the shell the emulator has no window of its own: it draws into the shell's and takes
// the shell's keys and pointer over the private channel the shell gave krcmd
// (services/guest_channel.h). On its own, krcmd lets it open its own window.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "krcmd/machine.h"
#include "services/fd.h"

namespace krcmd {

// True for a DOS executable: a .COM file, or a file that starts with "MZ" (or "ZM"), and in
// either case not a host format (ELF, "#!" script). `head` is the file's first bytes.
bool IsDosExecutable(std::string_view name, std::string_view head);
bool IsDosProgram(const std::string& path);

// The emulator to run DOS programs with, none when it is turned off or missing.
std::optional<std::string> FindDosBox();

// What the runner inside the machine (DOSRUN.COM) is to run, as RUN.DAT gives it.
struct RunRequest {
  enum class Screen : std::uint8_t {
    Cleared,  // a fresh text screen
    AsLeft,   // the screen the last program left in this machine
    Given,    // the one in SCREEN.DAT: the last program's, from another machine
  };
  Screen screen = Screen::Cleared;
  int year = 1980, month = 1, day = 1;
  std::uint32_t ticks = 0;          // the BIOS clock: 18.2 a second since midnight
  std::vector<std::string> drives;  // each mounted drive with its directory, "L:\PATH"
  char current = 'C';               // the current drive
  std::string directory;            // entered on it first ("" for none)
  std::string program;              // its DOS path as DOSBox shows it
  std::string tail;
  std::string environment;  // "NAME=value" NUL ... NUL, or empty for the runner's own
};
// RUN.DAT: the fields in their order, numbers little-endian (the date a word and two bytes,
// the clock a double word), the strings NUL-ended, the drives after their count, the tail
// after its length and before a CR, the environment after its size (a word). Empty, with the
// reason in `why`, for a tail DOS cannot pass: longer than its 126 characters, or holding a
// CR (which ends a tail) or a NUL.
std::string RunParameters(const RunRequest& request, std::string& why);
// The environment a DOS program gets from krcmd's (`environment`, as environ): the variables
// DOS can hold (no longer than SET could make, 2 KiB in all), PATH's DOS directories only,
// COMSPEC left to the machine, whose own variables the runner adds where these name none.
std::string DosEnvironment(char** environment);

// DOSBox's names for host names that are no DOS names ("UTILITIES" shows as "UTILIT~1"), made
// as its drive cache makes them: every entry of a directory in the order the host lists them.
// One object remembers the directories it has read.
class EmulatorNames {
 public:
  // The name DOSBox shows for entry `name` of host directory `dir`; none when it lists no such
  // entry.
  std::optional<std::string> Of(const std::string& dir, const std::string& name);
  // The path DOSBox reaches host path `host` by on a drive mounted at `root` ("" for "/"):
  // "X:\SHORT\NAMES" from `letter`. Components that do not exist stay as given; none when a
  // name on the way is one DOS cannot take (DOSBox refuses its characters).
  std::optional<std::string> Path(char letter, const std::string& root, const std::string& host);

 private:
  struct Entry {
    std::string shown;
    int number = 0;  // the N of "~N", 0 for a name shown as it is
  };
  struct Directory {
    std::vector<Entry> files;                  // sorted by shown name
    std::vector<Entry> shortened;              // those with a "~N", sorted by shown name
    std::map<std::string, std::string> shown;  // host name -> shown name
  };
  const Directory& Read(const std::string& dir);
  static void Add(Directory& d, const std::string& name);
  std::map<std::string, Directory> directories_;
};

// How a program ended, as DOSRUN.COM reports it in RESULT.DAT (krcmd/dosrun.asm).
struct DosOutcome {
  enum class Refused { Nothing, Program, Directory };
  Refused refused = Refused::Nothing;  // DOS would not start the program or enter its directory
  int code = 0;                        // the error level, or DOS's error code when refused
  int mode = 3;                        // the BIOS's video mode
  int columns = 80, rows = 25, cursor_row = 0, cursor_column = 0;
  bool blinking = true;  // attribute bit 7 blinks (shown plain) rather than brightens
  std::string cells;     // character and attribute, row by row
};
std::optional<DosOutcome> ParseDosOutcome(std::string_view bytes);
// DOS's words for one of its error codes.
std::string DosError(int code);
// The screen the program left, as terminal output that draws it on the shell's text mode.
std::string ScreenOutput(const DosOutcome& outcome);
// The screen for the next program to start on, as DOSRUN.COM reads it from SCREEN.DAT: the 80 x
// 25 cells, the cursor's row and column, and whether bit 7 blinks. Empty for a screen of
// another mode or size.
std::string StartScreen(const DosOutcome& outcome);

// A user's emulator settings as the run takes them: the file without its [autoexec] section.
// `dropped` says whether that section held a command.
std::string WithoutAutoexec(std::string_view settings, bool& dropped);

// The config of the machine a session starts ahead of its first DOS program: the mapped drives
// DOSBox can mount and the user's own settings; `notes` gets a line for each drive it cannot
// mount. None without an emulator.
std::optional<MachineConfig> DefaultConfig(bool guest, std::vector<std::string>& notes);

// The DOS programs of one krcmd, run in the shell's session machine or, outside the shell, in
// one of krcmd's own that lives as long as krcmd; under the shell each is shown in the shell's
// window.
class DosMachine {
 public:
  // Takes the shell's channel, when krcmd was started with one, and keeps it from every
  // program krcmd starts.
  DosMachine();
  DosMachine(const DosMachine&) = delete;
  DosMachine& operator=(const DosMachine&) = delete;
  ~DosMachine();
  // Runs the DOS program (a host path) with the command tail (the text after its name, as the
  // interpreter read it) in the emulator and waits for it. The program's error level, or
  // non-zero with one line saying why it did not run.
  int Run(const std::string& path, std::string_view tail);
  // Whether krcmd keeps a machine of its own, which ends with it.
  bool OwnsMachine() const;

 private:
  std::optional<MachineLink::Prepared> Prepare(const MachineConfig& config);
  krs::Fd control_{-1};
  std::optional<MachineLink> link_;
  // The screen the last DOS program left on the terminal, for the next one to start on as
  // long as the terminal shows nothing else, as on a DOS PC.
  std::optional<DosOutcome> last_screen_;
};

}  // namespace krcmd
