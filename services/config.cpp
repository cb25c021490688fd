/*
 * Turns the text of a drive table into a Configuration, passes its drives on through the
 * environment, and lists which drive maps where. ReadConfiguration has ReadText check and load the
 * file, then Parser fills the drive slots line by line; whatever goes wrong on the way becomes a
 * line in the problems list, and reading goes on where it can. ExportConfiguredDrives and
 * DriveRows both let a non-empty environment variable win over the file. DriveRows tells the
 * origin from the environment as it stands, so after an export the exported drives count as coming
 * from there. DriveTable only formats the rows it is given.
 */
#include "services/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "services/ascii.h"
#include "services/datadir.h"
#include "services/fd.h"

namespace krs {
namespace {

// A drive table is a few dozen lines: these bounds only keep a wrong file from costing time
// or memory (a 100 MB file is not read, a line of a megabyte is named and skipped).
constexpr std::size_t kMaxFileBytes = 1 << 20;
constexpr std::size_t kMaxLineBytes = 4096;
// Past this a file is surely no configuration at all; the rest is counted, not listed.
constexpr std::size_t kMaxProblems = 20;
constexpr const char* kTooLarge = "larger than 1 MiB: not a drive table, not read";

// The carriage return is here so that lines ending in CR LF parse like the others; the newline is
// not, as Parse has cut the text there already.
constexpr std::string_view kBlanks = " \t\r\f\v";

// The result is a view into the caller's text, so that text must outlive it. The early return is
// needed: substr throws when it starts at npos.
std::string_view Trim(std::string_view s) {
  const std::size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// Text from the file as a message shows it: controls as '?' (a stray escape sequence must not
// reach the terminal), and no longer than a line of the terminal.
std::string Shown(std::string_view s) {
  constexpr std::size_t kMax = 60;
  std::string out(s.substr(0, kMax));
  for (char& c : out) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and every UTF-8
    // letter would turn into question marks.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return s.size() > kMax ? out + "..." : out;
}

std::string Quoted(std::string_view s) {
  return "\"" + Shown(s) + "\"";
}

std::string Letter(int drive) {
  return std::string(1, DriveLetter(drive)) + ":";
}

const char* Kind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Why a directory a drive line or variable names maps nothing; empty when it maps.
std::string DirectoryProblem(const std::string& dir) {
  // stat follows symbolic links, so a link to a directory maps and a dangling one gives the
  // system's error text.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return "not a directory";
  return {};
}

class Parser {
 public:
  explicit Parser(Configuration& config) : config_(config) {}

  void Parse(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a byte-order mark
    // Blank lines and comments count too, so the numbers match an editor's. A last line without a
    // newline ends at the text's size: for "a\nb" the first turn removes two bytes, the second the
    // remaining one.
    for (int number = 1; !text.empty(); ++number) {
      const std::size_t end = std::min(text.find('\n'), text.size());
      Line(number, text.substr(0, end));
      text.remove_prefix(std::min(end + 1, text.size()));
    }
    std::stable_sort(problems_.begin(), problems_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [number, what] : problems_)
      config_.problems.push_back(Visible(config_.path) + ":" + std::to_string(number) + ": " +
                                 what);
  }

 private:
  enum class Section : std::uint8_t { None, Drives, Unknown };

  void Line(int number, std::string_view raw) {
    // Measured before trimming and before the line is looked at, so an overlong comment is
    // reported as well.
    if (raw.size() > kMaxLineBytes) {
      Problem(number, "longer than " + std::to_string(kMaxLineBytes) + " bytes: ignored");
      return;
    }
    const std::string_view line = Trim(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') return;
    if (line.front() == '[') {
      Header(number, line);
      return;
    }
    if (section_ == Section::Unknown) return;  // named once, at its header
    // The first equals sign splits the line, so a directory may hold others: "D = /srv/a=b" names
    // /srv/a=b.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      Problem(number, "not a section, a comment or a \"key = value\" line");
      return;
    }
    const std::string_view key = Trim(line.substr(0, equals));
    if (section_ == Section::None) {
      Problem(number, Quoted(key) + " is in no section (drives go under [drives])");
      return;
    }
    Drive(number, key, Trim(line.substr(equals + 1)));
  }

  void Header(int number, std::string_view line) {
    // Set before the checks, so that a malformed header also silences the lines below it, which
    // would otherwise land in the section before.
    section_ = Section::Unknown;
    if (line.back() != ']') {
      Problem(number, "a section name without its closing \"]\"");
      return;
    }
    // A lone "[" has returned above, since its last character is not "]"; the line is thus at
    // least two long and the subtraction cannot wrap.
    const std::string_view name = Trim(line.substr(1, line.size() - 2));
    if (EqualsIgnoringCase(name, "drives")) {
      section_ = Section::Drives;
    } else {
      Problem(number, "unknown section [" + Shown(name) + "]; its lines are ignored");
    }
  }

  void Drive(int number, std::string_view key, std::string_view value) {
    if (key.size() != 1) {
      Problem(number, "unknown key " + Quoted(key) + " in [drives]; a drive is one letter, A to Z");
      return;
    }
    const int drive = DriveNumber(key[0]);
    if (drive < 0) {
      Problem(number, Quoted(key) + " is not a drive letter (A to Z)");
      return;
    }
    // Marked before the directory is checked: a letter whose directory turns out wrong is still
    // named, though its slot stays empty.
    config_.named.set(static_cast<std::size_t>(drive));
    const std::string letter = Letter(drive);
    if (value.empty()) {
      Problem(number, letter + " no directory after \"=\"");
      return;
    }
    std::string dir(value);
    // With the home directory /home/u, "~/games" becomes /home/u/games. "~bob" is not expanded and
    // fails the test for an absolute path below.
    if (dir == "~" || dir.starts_with("~/")) {
      const std::string home = HomeDirectory();
      if (home.empty()) {
        Problem(number, letter + " " + Shown(dir) + ": there is no home directory");
        return;
      }
      dir = home + dir.substr(1);
    }
    if (dir.front() != '/') {
      Problem(number,
              letter + " " + Quoted(dir) + " is not an absolute path (start it with / or ~/)");
      return;
    }
    if (const std::string problem = DirectoryProblem(dir); !problem.empty()) {
      Problem(number, letter + " " + Shown(dir) + ": " + problem);
      return;
    }
    auto& slot = config_.drives[static_cast<std::size_t>(drive)];
    if (slot)
      Problem(slot->line,
              letter + " given again on line " + std::to_string(number) + ", which wins");
    slot = ConfiguredDrive{RealPath(dir), number};
  }

  void Problem(int number, std::string what) { problems_.emplace_back(number, std::move(what)); }

  Configuration& config_;
  Section section_ = Section::None;
  std::vector<std::pair<int, std::string>> problems_;
};

// The file's text, or a problem with the file as a whole in `config`.
std::optional<std::string> ReadText(Configuration& config) {
  auto refuse = [&](const std::string& what) -> std::optional<std::string> {
    config.file = Configuration::File::Refused;
    config.problems.push_back(Visible(config.path) + ": " + what);
    return std::nullopt;
  };
  struct stat st {};
  if (::stat(config.path.c_str(), &st) != 0) {
    // A file that does not exist is no problem: nothing is reported and config.file keeps its
    // initial state.
    if (errno == ENOENT) return std::nullopt;
    return refuse(std::string("cannot be read: ") + std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) return refuse(std::string(Kind(st.st_mode)) + ", not a file: not read");
  if (static_cast<std::size_t>(st.st_size) > kMaxFileBytes) return refuse(kTooLarge);
  // The path may have changed since the stat: O_NONBLOCK keeps the open from waiting on a FIFO,
  // O_NOCTTY keeps a terminal from becoming the controlling one, and the fstat below checks what
  // was really opened.
  const Fd fd(::open(config.path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return refuse(std::string("cannot be read: ") + std::strerror(errno));
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return refuse("not a regular file: not read");  // it changed since
  std::string text;
  std::array<char, 64 * 1024> buf{};
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refuse(std::string("cannot be read: ") + std::strerror(errno));
    if (n == 0) break;
    text.append(buf.data(), static_cast<std::size_t>(n));
    if (text.size() > kMaxFileBytes) return refuse(kTooLarge);  // it grew since
  }
  if (text.find('\0') != std::string::npos)
    return refuse("holds NUL bytes: not a text file, not read");
  config.file = Configuration::File::Read;
  return text;
}

}  // namespace

Configuration ReadConfiguration(const std::string& path) {
  Configuration config;
  config.path = path;
  if (path.empty()) return config;
  if (const auto text = ReadText(config)) Parser(config).Parse(*text);
  // Parse has sorted the problems, so the first ones in the file are kept: of 27, 20 stay and one
  // more entry says that 7 are not shown.
  if (config.problems.size() > kMaxProblems) {
    const std::size_t more = config.problems.size() - kMaxProblems;
    config.problems.resize(kMaxProblems);
    config.problems.push_back(Visible(path) + ": " + std::to_string(more) +
                              " more problems not shown");
  }
  return config;
}

void ExportConfiguredDrives(const Configuration& config) {
  for (int drive = 0; drive < kDrives; ++drive) {
    const auto& configured = config.drives[static_cast<std::size_t>(drive)];
    const std::string variable = DriveVariable(drive);
    const char* value = std::getenv(variable.c_str());
    // An empty variable counts as unset, and setenv needs its overwrite flag to replace it.
    if (configured && (value == nullptr || *value == '\0'))
      ::setenv(variable.c_str(), configured->directory.c_str(), 1);
  }
}

std::vector<DriveRow> DriveRows(const Configuration& config) {
  std::vector<DriveRow> rows;
  for (int drive = 0; drive < kDrives; ++drive) {
    const char* value = std::getenv(DriveVariable(drive).c_str());
    const auto& configured = config.drives[static_cast<std::size_t>(drive)];
    if (value != nullptr && *value != '\0') {
      // A variable that maps nothing still gets its row, with the reason and no directory, and
      // still hides the file's line for that drive.
      DriveRow row{drive, value, DriveRow::Origin::Environment, configured ? configured->line : 0,
                   DirectoryProblem(value)};
      if (row.problem.empty()) row.directory = RealPath(value);
      rows.push_back(std::move(row));
    } else if (configured) {
      rows.push_back(DriveRow{
          drive, configured->directory, DriveRow::Origin::Configuration, configured->line, {}});
    } else if (drive == kDriveC) {
      rows.push_back(DriveRow{drive, "/", DriveRow::Origin::Default, 0, {}});
    }
  }
  return rows;
}

std::string DriveTable(const std::vector<DriveRow>& rows, const Configuration& config) {
  std::vector<std::string> shown;
  // Widths are taken from the visible form, where one control character fills four columns.
  std::size_t width = std::string_view("Host directory").size();
  for (const auto& row : rows)
    width = std::max(width, shown.emplace_back(Visible(row.directory)).size());
  auto line = [&](std::string_view letter, std::string_view dir, std::string_view origin) {
    std::string text(letter);
    text.resize(7, ' ');
    text += dir;
    text.resize(7 + width + 2, ' ');
    return text + std::string(origin) + "\n";
  };
  std::string table = line("Drive", "Host directory", "From");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const DriveRow& row = rows[i];
    std::string origin;
    switch (row.origin) {
      case DriveRow::Origin::Default:
        origin = "default";
        break;
      case DriveRow::Origin::Environment:
        origin = "environment, " + DriveVariable(row.drive);
        if (row.line != 0) origin += ", over configuration line " + std::to_string(row.line);
        if (!row.problem.empty()) origin += " (" + row.problem + ": not mapped)";
        break;
      case DriveRow::Origin::Configuration:
        origin = "configuration, line " + std::to_string(row.line);
        break;
      case DriveRow::Origin::DataDirectory:
        origin = "data directory";
        break;
    }
    table += line(Letter(row.drive), shown[i], origin);
  }
  table += "Configuration file: " +
           (config.path.empty() ? "none (no home directory)" : Visible(config.path));
  if (config.file == Configuration::File::Missing && !config.path.empty()) table += " (not there)";
  if (config.file == Configuration::File::Refused) table += " (not read)";
  return table + "\n";
}

}  // namespace krs
