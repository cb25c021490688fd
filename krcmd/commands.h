// krcmd's command table. A row is the whole truth about its command: the name it is called
// by, the function that runs it and the one line krcmd(1) describes it with. The file commands
// keep their rows in filecmds.cpp, the ones that wait for keys in console.cpp, the others in
// builtins.cpp.
#pragma once

#include <span>
#include <string_view>

#include "krcmd/interpreter.h"

namespace krcmd {

struct Command {
  std::string_view name;  // upper case
  int (*run)(Interpreter& shell, const CommandLine& cmd, const Io& io);
  std::string_view synopsis;
};

// The file commands (TYPE, COPY, ...), those that wait for keys (PAUSE, CHOICE, MORE) and the
// rest (CD, ECHO, SET, the batch language).
std::span<const Command> FileCommands();
std::span<const Command> ConsoleCommands();
std::span<const Command> ShellCommands();
// All of them, sorted by name.
std::span<const Command> Commands();

// The command of `table` named `name`, in any case; null for none.
const Command* FindCommand(std::string_view name, std::span<const Command> table = Commands());

}  // namespace krcmd
