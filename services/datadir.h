// The shell's data directory for launches from the desktop menu, which start in the home
// directory: the lists and krdrive.dat go to $XDG_DATA_HOME/krshell (by default
// ~/.local/share/krshell) instead, mapped as a drive so that its DOS path fits the directory
// fields.
#pragma once

#include <string>

namespace krs {

// $XDG_DATA_HOME/krshell when XDG_DATA_HOME is an absolute path, else ~/.local/share/krshell;
// empty when there is no home directory either.
std::string DataDirectory();

// Makes the data directory (what is missing, mode 0700), maps it as a drive unless a drive
// already has it as its root (the first free letter from D:, exported so that the
// interpreter sees the same map), makes that drive current and enters the directory.
// False with a message naming the directory when it cannot be made or entered.
bool EnterDataDirectory(std::string& error);

}  // namespace krs
