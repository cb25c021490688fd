// Where the shell keeps what is the user's own, by the XDG base directory rules: the
// configuration file it reads, and the data directory that launches from the desktop menu
// (which start in the home directory) run in instead, mapped as a drive so that its DOS path
// fits the directory fields.
#pragma once

#include <bitset>
#include <string>

#include "services/drives.h"

namespace krs {

// $HOME when it is an absolute path, else the password entry's; empty when neither has one.
std::string HomeDirectory();

// $XDG_DATA_HOME/krshell when XDG_DATA_HOME is an absolute path, else ~/.local/share/krshell;
// empty when there is no home directory either.
std::string DataDirectory();

// $XDG_CONFIG_HOME/krshell/krshell.conf when XDG_CONFIG_HOME is an absolute path, else
// ~/.config/krshell/krshell.conf; empty when there is no home directory either.
std::string ConfigurationPath();

// Keeps the letters for the configuration file's lines (Configuration::named), mapped or not:
// FreeDriveLetter never gives one of them. Set once at start-up.
void ReserveDriveLetters(const std::bitset<kDrives>& letters);

// The first letter from D: that neither a KRSHELL_DRIVE_<L> variable (one naming a missing
// directory still counts) nor a reserved letter names; 0 when none is free.
char FreeDriveLetter();

// The letter the data directory takes: that of a drive whose root it is already, else
// FreeDriveLetter().
char DataDriveLetter(const std::string& dir);

// Makes the data directory (what is missing, mode 0700), maps it as the drive
// DataDriveLetter gives (exported so that the interpreter sees the same map), makes that
// drive current and enters the directory. False with a message naming the directory when it
// cannot be made or entered.
bool EnterDataDirectory(std::string& error);

}  // namespace krs
