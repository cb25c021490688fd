// The commands that wait for the user: PAUSE, CHOICE (as DOS 6 has it, so that batch files can
// ask) and MORE (a page at a time, for the end of a pipe). Each reads its keys one at a time,
// without waiting for ENTER, and comes to a clear end when its input ends.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "krcmd/commands.h"
#include "krcmd/shell.h"

namespace krcmd {
namespace {

struct Key {
  enum class Kind { Pressed, TimedOut, Ended } kind = Kind::Ended;
  char code = 0;
};

// One key from `fd`: a terminal is read without waiting for ENTER, without echo, and with
// Ctrl+C as a key. Waits at most `timeout_ms` when that is not negative.
Key ReadKey(int fd, int timeout_ms = -1) {
  termios saved{};
  const bool tty = ::tcgetattr(fd, &saved) == 0;
  if (tty) {
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &raw);
  }
  Key key;
  pollfd wait{fd, POLLIN, 0};
  const int ready = timeout_ms < 0 ? 1 : ::poll(&wait, 1, timeout_ms);
  if (ready == 0) {
    key.kind = Key::Kind::TimedOut;
  } else if (ready > 0 && ::read(fd, &key.code, 1) == 1) {
    key.kind = Key::Kind::Pressed;
  }
  if (tty) ::tcsetattr(fd, TCSANOW, &saved);
  return key;
}

}  // namespace

void WaitForKey(int fd) {
  ReadKey(fd);
}

namespace {

int Pause(Interpreter&, const CommandLine&, const Io& io) {
  Say(io, "Press any key to continue . . . ");
  ReadKey(io.in);
  Say(io, "\r\n");
  return 0;
}

// CHOICE's answer when it cannot ask: DOS 6's error level for an error.
constexpr int kChoiceError = 255;
// Ctrl+C, which answers CHOICE with error level 0.
constexpr char kBreak = '\x03';

struct ChoiceOptions {
  std::string keys = "YN";
  bool show_keys = true;
  bool exact_case = false;
  std::optional<char> fallback;  // /T's key
  int seconds = 0;               // and its time
  std::string text;

  // The key's place among the keys, 1 for the first; 0 for none of them.
  int Place(char c) const {
    const std::size_t at = keys.find(exact_case ? c : Upper(c));
    return at == std::string::npos ? 0 : static_cast<int>(at) + 1;
  }
};

// Reads CHOICE's switches and text into `options`; the message for what it cannot read.
std::optional<std::string> ReadChoice(const CommandLine& cmd, ChoiceOptions& options) {
  for (std::size_t i = 1; i < cmd.words.size(); ++i) {
    const std::string& word = cmd.words[i];
    if (word.size() < 2 || word[0] != '/' || !options.text.empty()) {
      options.text += (options.text.empty() ? "" : " ") + word;
      continue;
    }
    const char letter = Upper(word[1]);
    std::string value = word.substr(2);
    if (!value.empty() && value[0] == ':') value.erase(0, 1);
    if (letter == 'C') {
      if (value.empty()) return "invalid choice switch syntax. Expected form: /C[:]choices";
      options.keys = value;
    } else if (letter == 'N' && value.empty()) {
      options.show_keys = false;
    } else if (letter == 'S' && value.empty()) {
      options.exact_case = true;
    } else if (letter == 'T') {
      const std::size_t comma = value.find(',');
      const std::string count = comma == std::string::npos ? "" : value.substr(comma + 1);
      if (comma != 1 || count.empty() || count.size() > 2 ||
          count.find_first_not_of("0123456789") != std::string::npos)
        return "invalid time-out syntax. Expected form Tc,nn or T:c,nn";
      options.fallback = value[0];
      options.seconds = std::atoi(count.c_str());
    } else {
      return "invalid switch - /" + word.substr(1);
    }
  }
  if (!options.exact_case) options.keys = Upper(options.keys);
  if (options.fallback && options.Place(*options.fallback) == 0)
    return "Timeout default not in specified (or default) choices.";
  return std::nullopt;
}

// The key chosen: one of the keys read from the input (others refused with a beep), or /T's
// when its time is out or the input has ended; none when it ended without /T.
std::optional<char> AwaitChoice(const ChoiceOptions& options, const Io& io) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(options.seconds);
  for (;;) {
    int wait = -1;
    if (options.fallback) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      wait = static_cast<int>(std::max<long long>(0, left.count()));
    }
    const Key key = ReadKey(io.in, wait);
    if (key.kind != Key::Kind::Pressed) return options.fallback;
    if (options.Place(key.code) != 0 || key.code == kBreak) return key.code;
    // Line ends in piped answers are no keys; anything else is the wrong key.
    if (key.code != '\r' && key.code != '\n' && ::isatty(io.in)) Say(io, "\a");
  }
}

// CHOICE [/C[:]keys] [/N] [/S] [/T[:]c,nn] [text]: shows the text and the keys ("[Y,N]?"),
// waits for one of them and gives its place among them (1, 2, ...) as the error level; /N
// leaves the keys out of the prompt, /S tells upper from lower case, /T takes c after nn
// seconds. At the end of its input it takes c too, or without /T gives up with 255; Ctrl+C
// gives 0.
int Choice(Interpreter& shell, const CommandLine& cmd, const Io& io) {
  ChoiceOptions options;
  if (const auto error = ReadChoice(cmd, options)) {
    Say(io, "CHOICE: " + *error + "\r\n");
    shell.set_errorlevel(kChoiceError);
    return kChoiceError;
  }
  std::string prompt = options.text;
  if (options.show_keys) {
    prompt += options.text.empty() ? "[" : " [";
    for (std::size_t i = 0; i < options.keys.size(); ++i)
      prompt += (i > 0 ? "," : "") + options.keys.substr(i, 1);
    prompt += "]?";
  }
  Say(io, prompt);
  const auto chosen = AwaitChoice(options, io);
  const int level = !chosen ? kChoiceError : *chosen == kBreak ? 0 : options.Place(*chosen);
  if (chosen == kBreak) {
    Say(io, "^C");
  } else if (chosen) {
    Say(io, std::string(1, options.exact_case ? *chosen : Upper(*chosen)));
  }
  Say(io, "\r\n");
  shell.set_errorlevel(level);
  return level;
}

// The terminal's rows and columns, 25 by 80 (the text mode's) when `fd` is none.
std::pair<int, int> ScreenSize(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 1 && size.ws_col > 0)
    return {size.ws_row, size.ws_col};
  return {25, 80};
}

// MORE [file]: the file, or its input, a screen at a time: after each screen but the last it
// shows "-- More --" and waits for a key from the keyboard (its input being the text). When
// its output is no terminal, or there is no keyboard, the text goes on without stopping. The
// text ends at its first Ctrl+Z.
int More(Interpreter& shell, const CommandLine& cmd, const Io& io) {
  shell.set_errorlevel(0);
  int in = io.in;
  std::optional<Fd> file;
  if (cmd.words.size() > 1) {
    const auto found = MatchFiles(cmd.words[1]);
    if (found.size() != 1) {
      Say(io, "File not found - " + cmd.words[1] + "\r\n");
      return 1;
    }
    file.emplace(::open(found[0].host.c_str(), O_RDONLY | O_CLOEXEC));
    in = file->get();
    if (in < 0) {
      Say(io, "Access denied\r\n");
      return 1;
    }
  }
  const Fd keyboard(::isatty(io.out) ? ::open("/dev/tty", O_RDONLY | O_CLOEXEC) : -1);
  const auto [rows, columns] = ScreenSize(io.out);
  int row = 0;
  int column = 0;
  std::array<char, 4096> buf{};
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? 1 : 0;
    std::string_view data(buf.data(), static_cast<std::size_t>(n));
    const bool ends = data.find('\x1a') != std::string_view::npos;
    data = data.substr(0, data.find('\x1a'));
    std::size_t from = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
      const char c = data[i];
      if (c == '\n' || ++column > columns) {
        column = c == '\n' ? 0 : 1;
        ++row;
      } else if (c == '\t') {
        column = std::min(columns, (column + 7) / 8 * 8);
      }
      if (row < rows - 1 || keyboard.get() < 0) continue;
      if (!Say(io, data.substr(from, i + 1 - from))) return 1;
      from = i + 1;
      Say(io, "-- More --");
      if (ReadKey(keyboard.get()).kind != Key::Kind::Pressed) return 0;
      Say(io, "\r\n");
      row = 0;
    }
    if (!Say(io, data.substr(from))) return 1;
    if (ends) return 0;
  }
}

constexpr std::array kCommands = {
    Command{"CHOICE", Choice, "Asks the user to press one of a set of keys."},
    Command{"MORE", More, "Shows a text a screen at a time."},
    Command{"PAUSE", Pause, "Waits for a key."},
};

}  // namespace

std::span<const Command> ConsoleCommands() {
  return kCommands;
}

}  // namespace krcmd
