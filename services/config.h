// The user's configuration file (ConfigurationPath(): ~/.config/krshell/krshell.conf by
// default), INI text in DOSBox's style whose [drives] section maps letters to host
// directories ("D = /srv/games"). krshell reads it once at start and never writes it; the
// drives it maps reach krcmd and every program as KRSHELL_DRIVE_<L> variables, exported for
// the letters the environment does not map already (a variable overrides the file's line).
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/drives.h"

namespace krs {

struct ConfiguredDrive {
  std::string directory;  // the real path of the directory the line names
  int line = 0;
};

struct Configuration {
  enum class File : std::uint8_t { Missing, Read, Refused };
  std::string path;
  File file = File::Missing;
  std::array<std::optional<ConfiguredDrive>, kDrives> drives;
  // Every letter a [drives] line names, whether or not the line maps it: none of them is
  // another directory's in this run, so a letter means the same whether or not its line held.
  std::bitset<kDrives> named;
  // What is wrong with the file, one line each: "<file>:<line>: <what>" (or "<file>: <what>"
  // for the file as a whole), in the file's order. Whatever is named is ignored.
  std::vector<std::string> problems;
};

// Reads the configuration file at `path`. A file that does not exist is an empty
// configuration; one that is no regular file, too large, not text or unreadable is named in
// `problems` and gives none. Never blocks (a FIFO is refused unopened for reading).
Configuration ReadConfiguration(const std::string& path);

// Exports KRSHELL_DRIVE_<L> for each drive the configuration maps and no variable maps yet.
void ExportConfiguredDrives(const Configuration& config);

// One row of the drive table: where a letter's mapping came from.
struct DriveRow {
  enum class Origin : std::uint8_t { Default, Environment, Configuration, DataDirectory };
  int drive = 0;
  std::string directory;  // the host directory as given, or its real path once resolved
  Origin origin = Origin::Default;
  int line = 0;         // the configuration's line (for a variable: the one it overrides)
  std::string problem;  // why a variable's directory maps nothing
};

// The drives of a start with this configuration, by letter, before anything is exported:
// each KRSHELL_DRIVE_<L> variable, else the configuration's line, else C: as the host's root.
std::vector<DriveRow> DriveRows(const Configuration& config);

// The table `krshell --drives` prints: a row per drive (letter, host directory, origin),
// then the configuration file's path and whether it was read.
std::string DriveTable(const std::vector<DriveRow>& rows, const Configuration& config);

}  // namespace krs
