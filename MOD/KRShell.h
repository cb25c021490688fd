// The program's body: start-up, the main screen's loop and the Setup menu's loop. It owns the
// two lists for the whole run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "MOD/Types.h"

extern GameList Game;
extern ModuleList Module;

// Runs the shell until Exit or a break request; the process's exit status. Problems to show
// first (a desktop launch's configuration problems) are a text page of their own, until a key.
int KRShell(const std::vector<std::string>& problems = {});
// Opens the program menu of game j if that entry is in use.
void RunGame(std::int16_t j);

// Puts the modules' state back as at start-up: both lists empty, nothing known of their
// files. Tests call it beside krs::ResetServices().
void ResetModules();
