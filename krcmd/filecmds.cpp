// The file built-ins batch files use (TYPE, COPY, DEL, REN, MD, RD, DIR) and their rows of the
// command table, all through the drive layer so that DOS paths and names in any case work as
// everywhere else.
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <tuple>

#include "krcmd/commands.h"
#include "krcmd/shell.h"
#include "services/drives.h"

namespace krcmd {
namespace {

// The end of a text file, as DOS marks it.
constexpr char kEndOfText = '\x1a';

struct Entry {
  std::string name;
  struct stat st {};
};

// A DOS path cut before its last part: the directory on the host, and the part as typed.
struct Split {
  std::string host_dir;
  std::string dos_prefix;  // the directory as typed, with its separator
  std::string name;
};

std::optional<Split> SplitPath(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\/:");
  Split s;
  s.dos_prefix = cut == std::string_view::npos ? "" : std::string(path.substr(0, cut + 1));
  s.name = std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
  if (s.dos_prefix.empty()) {
    s.host_dir = ".";
    return s;
  }
  const auto dir = krs::ResolveDosPath(s.dos_prefix);
  if (!dir || !dir->exists) return std::nullopt;
  s.host_dir = dir->host;
  return s;
}

// A host name that is hidden in DOS's sense: a dot file ("." and ".." are not).
bool IsHidden(std::string_view name) {
  return name.size() > 1 && name[0] == '.' && name != "..";
}

// The entries of a host directory ("." and ".." included, and hidden ones with `hidden`),
// sorted by name without case.
std::vector<Entry> List(const std::string& dir, bool hidden = false) {
  std::vector<Entry> entries;
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), &::closedir);
  if (!d) return entries;
  while (dirent* e = ::readdir(d.get())) {
    Entry entry{e->d_name};
    if (!hidden && IsHidden(entry.name)) continue;
    if (::stat((dir + "/" + entry.name).c_str(), &entry.st) != 0) continue;
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return Upper(a.name) < Upper(b.name); });
  return entries;
}

bool HasWildcard(std::string_view s) {
  return s.find_first_of("*?") != std::string_view::npos;
}

bool IsDirectory(std::string_view path) {
  const auto where = krs::ResolveDosPath(path);
  struct stat st {};
  return where && where->exists && ::stat(where->host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A directory named alone stands for all its files.
std::string FilesOf(std::string pattern) {
  if (!HasWildcard(pattern) && IsDirectory(pattern)) pattern += "\\*.*";
  return pattern;
}

// The arguments that are not switches.
std::vector<std::string> Operands(const CommandLine& cmd) {
  std::vector<std::string> out;
  for (std::size_t i = 1; i < cmd.words.size(); ++i) {
    if (cmd.words[i].empty() || cmd.words[i][0] != '/') out.push_back(cmd.words[i]);
  }
  return out;
}

int Fail(const Io& io, const std::string& message) {
  Say(io, message + "\r\n");
  return 1;
}

std::string BaseName(const std::string& host) {
  return host.substr(host.find_last_of('/') + 1);
}

enum class Copied { All, ReadFailed, WriteFailed };

// Copies the text `from` holds, up to its Ctrl+Z as DOS reads a text, to the command's output.
Copied CopyText(int from, const Io& io) {
  std::array<char, 65536> buf{};
  for (;;) {
    const ssize_t n = ::read(from, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return Copied::All;
    if (n < 0) return Copied::ReadFailed;
    const std::string_view data(buf.data(), static_cast<std::size_t>(n));
    const std::size_t end = data.find(kEndOfText);
    if (!Say(io, data.substr(0, end))) return Copied::WriteFailed;
    if (end != std::string_view::npos) return Copied::All;
  }
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// "1,291": DOS groups the digits of sizes by thousands.
std::string Grouped(unsigned long long n) {
  std::string digits = std::to_string(n);
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3)
    digits.insert(static_cast<std::size_t>(i), ",");
  return digits;
}

// A name in the listing's NAME EXT columns, as DOS shows names: upper case.
std::pair<std::string, std::string> NameAndExtension(const std::string& name) {
  const std::size_t dot = name.find_last_of('.');
  if (name == "." || name == ".." || dot == std::string::npos || dot == 0) return {Upper(name), ""};
  return {Upper(name.substr(0, dot)), Upper(name.substr(dot + 1))};
}

// DOS's rename pattern: "?" keeps the old character, "*" the rest of the old part.
std::string RenamedBy(const std::string& old_name, const std::string& pattern) {
  auto part = [](const std::string& old_part, const std::string& pat) {
    std::string out;
    for (std::size_t i = 0; i < pat.size(); ++i) {
      if (pat[i] == '*') return out + (i < old_part.size() ? old_part.substr(i) : "");
      if (pat[i] != '?') {
        out.push_back(pat[i]);
      } else if (i < old_part.size()) {
        out.push_back(old_part[i]);
      }
    }
    return out;
  };
  const std::size_t od = old_name.find_last_of('.');
  const std::size_t pd = pattern.find_last_of('.');
  const std::string old_base = od == std::string::npos ? old_name : old_name.substr(0, od);
  const std::string old_ext = od == std::string::npos ? "" : old_name.substr(od + 1);
  std::string base = part(old_base, pattern.substr(0, pd));
  if (pd == std::string::npos) return base;
  const std::string ext = part(old_ext, pattern.substr(pd + 1));
  return ext.empty() ? base : base + "." + ext;
}

}  // namespace

std::vector<FileMatch> MatchFiles(std::string_view pattern) {
  std::vector<FileMatch> out;
  if (!HasWildcard(pattern)) {
    const auto where = krs::ResolveDosPath(pattern);
    struct stat st {};
    if (where && where->exists && ::stat(where->host.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      out.push_back({where->host, std::string(pattern)});
    return out;
  }
  const auto split = SplitPath(pattern);
  if (!split) return out;
  for (const auto& e : List(split->host_dir)) {
    if (!S_ISREG(e.st.st_mode) || !krs::WildcardMatch(split->name, e.name)) continue;
    // The name as DOS shows a name it found: in upper case.
    out.push_back({split->host_dir + "/" + e.name, split->dos_prefix + Upper(e.name)});
  }
  return out;
}

bool Exists(std::string_view path) {
  if (DeviceNamed(path) != Device::None) {
    const std::size_t cut = path.find_last_of("\\/:");
    return cut == std::string_view::npos || IsDirectory(path.substr(0, cut + 1));
  }
  return !MatchFiles(path).empty();
}

namespace {

int Type(Interpreter&, const CommandLine& cmd, const Io& io) {
  const auto files = Operands(cmd);
  if (files.empty()) return Fail(io, "Required parameter missing");
  const auto found = DeviceNamed(files[0]) != Device::None ? std::vector<FileMatch>{{"", ""}}
                                                           : MatchFiles(files[0]);
  if (found.empty() || HasWildcard(files[0])) return Fail(io, "File not found - " + files[0]);
  const Fd in(found[0].host.empty() ? OpenRedirection(files[0], O_RDONLY)
                                    : ::open(found[0].host.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return Fail(io, "Access denied");
  // A failed write is the interpreter's to report, at the command's end.
  return CopyText(in.get(), io) == Copied::ReadFailed ? Fail(io, "Read fault") : 0;
}

// COPY's names as DOS reads them: names joined by "+" are one source to join into the target;
// /A or /B after a name sets its mode and that of the names after it, before every name that
// of all of them.
struct CopyName {
  std::string name;
  // 'A': text, read up to its Ctrl+Z, and a target gets one at its end; 'B': bytes as they
  // are; 0: not given, so the kind of copy decides.
  char mode = 0;
};

struct CopyNames {
  std::vector<CopyName> sources;
  std::optional<CopyName> target;
};

// "/A", "/B", "/V", "/Y" or "/-Y" at `p`, up to what ends a switch; its letters, or empty for a
// slash that is part of a name.
std::string_view CopySwitchAt(std::string_view tail, std::size_t p) {
  std::size_t end = p + 1;
  while (end < tail.size() && !IsBlank(tail[end]) && tail[end] != '/' && tail[end] != '+') ++end;
  const std::string_view letters = tail.substr(p + 1, end - p - 1);
  for (std::string_view known : {"A", "B", "V", "Y", "-Y"}) {
    if (krs::EqualsIgnoringCase(letters, known)) return letters;
  }
  return {};
}

std::optional<CopyNames> ReadCopyNames(std::string_view tail, std::string& error) {
  std::vector<std::vector<CopyName>> groups;
  char mode = 0;
  bool join = false;        // a "+" since the last name
  bool after_name = false;  // a switch here belongs to the name before it
  for (std::size_t p = 0; p < tail.size();) {
    const char c = tail[p];
    if (IsBlank(c)) {
      ++p;
    } else if (c == '+') {
      join = true;
      after_name = false;
      ++p;
    } else if (const auto letters = CopySwitchAt(tail, p); c == '/' && !letters.empty()) {
      p += 1 + letters.size();
      const char letter = Upper(letters.back());
      if (letters.size() > 1 || (letter != 'A' && letter != 'B')) continue;  // /V, /Y, /-Y
      mode = letter;
      if (after_name) groups.back().back().mode = letter;
    } else {
      CopyName name{"", mode};
      bool quoted = false;
      for (; p < tail.size(); ++p) {
        const char d = tail[p];
        if (quoted && d == grammar::kQuoteEscape && p + 1 < tail.size() &&
            (tail[p + 1] == grammar::kQuote || tail[p + 1] == grammar::kQuoteEscape)) {
          name.name.push_back(tail[++p]);
        } else if (d == grammar::kQuote) {
          quoted = !quoted;
        } else if (!quoted &&
                   (IsBlank(d) || d == '+' || (d == '/' && !CopySwitchAt(tail, p).empty()))) {
          break;
        } else {
          name.name.push_back(d);
        }
      }
      if (groups.empty() || !join) groups.emplace_back();
      groups.back().push_back(std::move(name));
      join = false;
      after_name = true;
    }
  }
  if (groups.empty()) {
    error = "Required parameter missing";
    return std::nullopt;
  }
  if (groups.size() > 2 || (groups.size() == 2 && groups[1].size() > 1)) {
    error = "Too many parameters";
    return std::nullopt;
  }
  CopyNames names{groups[0], std::nullopt};
  if (groups.size() == 2) names.target = groups[1][0];
  return names;
}

struct CopySource {
  FileMatch file;
  char mode;
};

// Where the text of a file in text mode ends: at its first Ctrl+Z, else at its end.
off_t EndOfText(int fd, off_t size) {
  std::array<char, 65536> buf{};
  for (off_t at = 0; at < size;) {
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
    if (n <= 0) break;
    const auto* mark =
        static_cast<const char*>(std::memchr(buf.data(), kEndOfText, static_cast<std::size_t>(n)));
    if (mark != nullptr) return at + (mark - buf.data());
    at += n;
  }
  return size;
}

// Copies one source onto `out`, in its mode; the errno of a failed read or write, 0 when done.
struct CopyError {
  int error = 0;
  bool reading = false;
};
CopyError CopyFile(const CopySource& source, int out) {
  const Fd in(::open(source.file.host.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return {errno, true};
  std::array<char, 65536> buf{};
  for (;;) {
    const ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {errno, true};
    if (n == 0) return {};
    std::string_view data(buf.data(), static_cast<std::size_t>(n));
    const std::size_t mark = source.mode == 'A' ? data.find(kEndOfText) : std::string_view::npos;
    if (!WriteAll(out, data.substr(0, mark))) return {errno, false};
    if (mark != std::string_view::npos) return {};
  }
}

// Writes `parts` one after the other into the file `to`; after its own text when `kept` gives
// the mode it is read in (COPY LOG+NEW), else in place of what it held. A target in text mode
// ends with a Ctrl+Z. Whatever fails, no half-written target stays: a new one is removed, a
// kept one cut back to what it was. Gives DOS's message for a failure, nothing when done, and
// whether the failure was the disk's (the next file would fail the same way).
struct CopyFailure {
  std::string message;
  bool disk = false;
};
std::optional<CopyFailure> WriteTarget(const std::string& to, std::span<const CopySource> parts,
                                       std::optional<char> kept, char target_mode) {
  struct stat before {};
  if (::stat(to.c_str(), &before) == 0 && S_ISREG(before.st_mode) && (before.st_mode & 0222) == 0)
    return CopyFailure{"Access denied"};  // read-only, as DOS's attribute was, even for root
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (kept ? 0 : O_TRUNC), 0666));
  if (out.get() < 0) {
    return CopyFailure{errno == EACCES || errno == EPERM || errno == EROFS ? "Access denied"
                                                                           : "File creation error"};
  }
  struct stat st {};
  const bool regular = ::fstat(out.get(), &st) == 0 && S_ISREG(st.st_mode);
  const off_t old_size = kept && regular ? st.st_size : 0;
  if (kept && regular) {
    const off_t end = *kept == 'A' ? EndOfText(out.get(), old_size) : old_size;
    ::lseek(out.get(), end, SEEK_SET);
  }
  CopyError failed;
  for (const auto& part : parts) {
    failed = CopyFile(part, out.get());
    if (failed.error != 0) break;
  }
  if (failed.error == 0 && target_mode == 'A' &&
      !WriteAll(out.get(), std::string_view(&kEndOfText, 1)))
    failed = {errno, false};
  if (failed.error == 0 && regular && kept) {
    const off_t end = ::lseek(out.get(), 0, SEEK_CUR);
    if (end >= 0 && ::ftruncate(out.get(), end) != 0) failed = {errno, false};
  }
  if (failed.error == 0 && !out.Close()) failed = {errno, false};
  if (failed.error == 0) return std::nullopt;
  if (regular) {
    struct stat link {};
    if (kept || (::lstat(to.c_str(), &link) == 0 && S_ISLNK(link.st_mode))) {
      (void)::truncate(to.c_str(), old_size);
    } else {
      ::unlink(to.c_str());
    }
  }
  if (failed.reading) return CopyFailure{"Read fault"};
  return CopyFailure{std::string(WriteFailure(failed.error)), true};
}

// Writes `parts` to a device, as they come.
std::optional<CopyFailure> WriteDevice(int device, std::span<const CopySource> parts) {
  if (device < 0) return CopyFailure{"Write fault"};
  for (const auto& part : parts) {
    const CopyError failed = CopyFile(part, device);
    if (failed.error != 0)
      return CopyFailure{failed.reading ? "Read fault" : std::string(WriteFailure(failed.error)),
                         !failed.reading};
  }
  return std::nullopt;
}

// The files COPY's sources name, and whether a wildcard named them.
std::vector<CopySource> CopySources(std::span<const CopyName> names, bool& wild) {
  std::vector<CopySource> sources;
  for (const auto& named : names) {
    const std::string pattern = FilesOf(named.name);
    wild |= HasWildcard(pattern);
    // A device is read as text, to its Ctrl+Z: "COPY CON NOTES.TXT".
    if (const Device device = DeviceNamed(named.name); device != Device::None) {
      const char* host = device == Device::Con ? "/dev/stdin" : "/dev/null";
      sources.push_back({{host, Upper(named.name)}, 'A'});
      continue;
    }
    for (auto& file : MatchFiles(pattern)) sources.push_back({std::move(file), named.mode});
  }
  return sources;
}

// Joins the sources into one target, the first source's when there is no target (the others
// are added to it).
template <typename Destination, typename Write>
int CopyJoined(const Io& io, const std::vector<CopySource>& sources, bool has_target,
               const Destination& destination, const Write& write) {
  const std::string to = has_target ? destination(sources[0].file) : sources[0].file.host;
  const bool append = SameFile(sources[0].file.host, to);
  std::vector<CopySource> parts;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    Say(io, Upper(sources[i].file.dos) + "\r\n");
    if (i == 0 && append) continue;
    if (SameFile(sources[i].file.host, to)) {
      Say(io, "Content of destination lost before copy\r\n");
      continue;
    }
    parts.push_back(sources[i]);
  }
  const auto failure =
      write(to, parts, append ? std::optional<char>(sources[0].mode) : std::nullopt);
  if (failure) Say(io, failure->message + "\r\n");
  Say(io, Format("%9d file(s) copied\r\n", failure ? 0 : 1));
  return failure ? 1 : 0;
}

// COPY source [target], the source a name, a wildcard or names joined by "+": into a
// directory each file under its own name, to a wildcard target each renamed by it, into one
// file all of them joined (as text unless /B says otherwise).
int Copy(Interpreter&, const CommandLine& cmd, const Io& io) {
  std::string error;
  const auto names = ReadCopyNames(cmd.tail, error);
  if (!names) return Fail(io, error);
  bool wild = false;
  auto sources = CopySources(names->sources, wild);
  auto copied = [&](int n) { Say(io, Format("%9d file(s) copied\r\n", n)); };
  if (sources.empty()) {
    Say(io, "File not found - " + names->sources[0].name + "\r\n");
    copied(0);
    return 1;
  }
  const std::string target_name = names->target ? names->target->name : ".";
  const Device device = DeviceNamed(target_name);
  const bool to_nul = device != Device::None;
  // A device takes the bytes as they come; CON is krcmd's own output.
  const Fd device_out(to_nul ? OpenRedirection(target_name, O_WRONLY) : -1);
  const bool into_directory = !to_nul && IsDirectory(target_name);
  // A target that ends in a separator names a directory: one that is not there is no file to
  // make (a file BACKUP for "BACKUP\" would take the directory's name and join the files).
  if (!to_nul && !into_directory && grammar::In("\\/:", target_name.back()))
    return Fail(io, "Invalid directory");
  const bool renamed = !to_nul && HasWildcard(target_name);
  const bool joined = names->sources.size() > 1 ||
                      (wild && names->target && !to_nul && !into_directory && !renamed);
  const char fallback = joined ? 'A' : 'B';
  for (auto& source : sources) source.mode = source.mode != 0 ? source.mode : fallback;
  const char target_mode =
      names->target && names->target->mode != 0 ? names->target->mode : fallback;
  const auto split = renamed ? SplitPath(target_name) : std::nullopt;
  const auto target = krs::ResolveDosPath(target_name);
  if (!to_nul && (!target || (renamed && !split))) return Fail(io, "Invalid drive specification");
  // Where one source goes.
  auto destination = [&](const FileMatch& file) {
    if (to_nul) return std::string();
    if (into_directory) return target->host + "/" + BaseName(file.host);
    if (renamed) return split->host_dir + "/" + RenamedBy(BaseName(file.host), split->name);
    return target->host;
  };
  auto write = [&](const std::string& to, std::span<const CopySource> parts,
                   std::optional<char> kept) {
    return to_nul ? WriteDevice(device_out.get(), parts)
                  : WriteTarget(to, parts, kept, target_mode);
  };

  if (joined) return CopyJoined(io, sources, names->target.has_value(), destination, write);
  int count = 0;
  bool failed = false;
  for (const auto& source : sources) {
    const std::string to = destination(source.file);
    if (!to_nul && SameFile(source.file.host, to)) {
      Say(io, "File cannot be copied onto itself\r\n");
      failed = true;
      continue;
    }
    if (wild) Say(io, Upper(source.file.dos) + "\r\n");
    if (const auto failure = write(to, std::span(&source, 1), std::nullopt)) {
      Say(io, failure->message + "\r\n");
      failed = true;
      if (failure->disk) break;
      continue;
    }
    ++count;
  }
  copied(count);
  return failed ? 1 : 0;
}

int Del(Interpreter&, const CommandLine& cmd, const Io& io) {
  const auto args = Operands(cmd);
  if (args.empty()) return Fail(io, "Required parameter missing");
  const std::string pattern = FilesOf(args[0]);
  const auto split = SplitPath(pattern);
  if (split && (split->name == "*.*" || split->name == "*")) {
    Say(io, "All files in directory will be deleted!\r\nAre you sure (Y/N)?");
    char answer = 0;
    (void)::read(io.in, &answer, 1);
    Say(io, "\r\n");
    if (answer != 'y' && answer != 'Y') return 0;
  }
  const auto files = MatchFiles(pattern);
  if (files.empty()) return Fail(io, "File not found");
  int code = 0;
  for (const auto& file : files) {
    if (::access(file.host.c_str(), W_OK) != 0 || ::unlink(file.host.c_str()) != 0)
      code = Fail(io, "Access denied");
  }
  return code;
}

int Ren(Interpreter&, const CommandLine& cmd, const Io& io) {
  const auto args = Operands(cmd);
  if (args.size() < 2) return Fail(io, "Required parameter missing");
  if (args[1].find_first_of("\\/:") != std::string::npos) return Fail(io, "Invalid parameter");
  const auto files = MatchFiles(args[0]);
  const auto split = SplitPath(args[0]);
  if (files.empty() || !split) return Fail(io, "Duplicate file name or file not found");
  int code = 0;
  for (const auto& file : files) {
    const std::string name = RenamedBy(BaseName(file.host), args[1]);
    const auto taken = krs::ResolveDosPath(split->dos_prefix + name);
    if (name.empty() || (taken && taken->exists) ||
        ::rename(file.host.c_str(), (split->host_dir + "/" + name).c_str()) != 0)
      code = Fail(io, "Duplicate file name or file not found");
  }
  return code;
}

int Md(Interpreter&, const CommandLine& cmd, const Io& io) {
  const auto args = Operands(cmd);
  if (args.empty()) return Fail(io, "Required parameter missing");
  return MakeDirectory(args[0]) ? 0 : Fail(io, "Unable to create directory");
}

int Rd(Interpreter&, const CommandLine& cmd, const Io& io) {
  const auto args = Operands(cmd);
  if (args.empty()) return Fail(io, "Required parameter missing");
  const auto where = krs::ResolveDosPath(args[0]);
  if (!where || !where->exists || !IsDirectory(args[0]) || ::rmdir(where->host.c_str()) != 0)
    return Fail(io, "Invalid path, not directory,\r\nor directory not empty");
  return 0;
}

// A name as DIR shows it: a control character (a terminal would take it for a command) as
// "?", as ls shows it.
std::string Shown(std::string name) {
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f') c = '?';
  }
  return name;
}

// DIR's switches as MS-DOS 6.22 reads them, from DIRCMD first and then the line, each one
// turned off again by "/-X".
struct DirOptions {
  bool pause = false;
  bool wide = false;
  bool bare = false;
  bool lower = false;
  bool recurse = false;
  // /A: which entries. Without it, neither hidden nor system ones; "/A" alone every entry;
  // else the letters D H S R A each required, or refused after "-".
  std::optional<std::string> attributes;
  // /O: the keys N E D S G, each reversed after "-"; "/O" alone is "GN". Empty: no /O.
  std::string order;
};

// Reads one switch (the text after "/"); false for one DIR does not know.
bool ReadDirSwitch(std::string_view text, DirOptions& options) {
  const bool off = !text.empty() && text.front() == '-';
  if (off) text.remove_prefix(1);
  if (text.empty()) return false;
  const char letter = Upper(text.front());
  std::string value = Upper(std::string(text.substr(1)));
  if (!value.empty() && value.front() == ':') value.erase(0, 1);
  auto flag = [&](bool& which) {
    which = !off;
    return value.empty();
  };
  switch (letter) {
    case 'P':
      return flag(options.pause);
    case 'W':
      return flag(options.wide);
    case 'B':
      return flag(options.bare);
    case 'L':
      return flag(options.lower);
    case 'S':
      return flag(options.recurse);
    case 'A':
      if (value.find_first_not_of("DHSRA-") != std::string::npos) return false;
      options.attributes = off ? std::nullopt : std::optional<std::string>(value);
      return true;
    case 'O':
      if (value.find_first_not_of("NEDSG-") != std::string::npos) return false;
      options.order = off ? "" : value.empty() ? "GN" : value;
      return true;
    default:
      return false;
  }
}

// The words of DIRCMD and of the line, switches read into `options` (a word may hold several,
// "*.TXT/B/W"); the one name, or empty; the message for what cannot be read.
std::optional<std::string> ReadDirWords(const CommandLine& cmd, DirOptions& options,
                                        std::string& name) {
  std::vector<std::string> words;
  if (const char* dircmd = std::getenv("DIRCMD")) {
    std::string_view text = dircmd;
    for (std::size_t p = 0; p < text.size();) {
      while (p < text.size() && IsBlank(text[p])) ++p;
      const std::size_t start = p;
      while (p < text.size() && !IsBlank(text[p])) ++p;
      if (p > start) words.emplace_back(text.substr(start, p - start));
    }
  }
  words.insert(words.end(), cmd.words.begin() + 1, cmd.words.end());
  for (const auto& word : words) {
    std::size_t cut = word.find('/');
    if (cut > 0) {
      if (!name.empty()) return "Too many parameters - " + word.substr(0, cut);
      name = word.substr(0, cut);
    }
    while (cut != std::string::npos) {
      const std::size_t next = word.find('/', cut + 1);
      const std::string text =
          word.substr(cut + 1, next == std::string::npos ? next : next - cut - 1);
      if (!ReadDirSwitch(text, options)) return "Invalid switch - /" + text;
      cut = next;
    }
  }
  return std::nullopt;
}

// The DOS attributes of a host entry: directory, hidden (a dot file), read-only (no write
// permission), archive (every file: the host keeps no such bit, and DOS sets it on each
// write); nothing is a system file.
bool HasAttribute(const Entry& e, char attribute) {
  switch (attribute) {
    case 'D':
      return S_ISDIR(e.st.st_mode);
    case 'H':
      return IsHidden(e.name);
    case 'R':
      return (e.st.st_mode & S_IWUSR) == 0;
    case 'A':
      return S_ISREG(e.st.st_mode);
    default:
      return false;
  }
}

bool Selected(const Entry& e, const DirOptions& options) {
  if (!options.attributes) return !HasAttribute(e, 'H') && !HasAttribute(e, 'S');
  const std::string& want = *options.attributes;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const bool refused = want[i] == '-';
    if (refused && ++i == want.size()) break;
    if (HasAttribute(e, want[i]) == refused) return false;
  }
  return true;
}

// A file's size; a directory has none.
unsigned long long Size(const Entry& e) {
  return S_ISDIR(e.st.st_mode) ? 0 : static_cast<unsigned long long>(e.st.st_size);
}

// Sorts by /O's keys; the list comes sorted by name.
void SortEntries(std::vector<Entry>& entries, std::string_view order) {
  // Without /O, "." and ".." first, as they are the first entries of a DOS directory.
  std::stable_partition(entries.begin(), entries.end(),
                        [](const Entry& e) { return e.name == "." || e.name == ".."; });
  for (std::size_t i = order.size(); i-- > 0;) {
    const char key = order[i];
    if (key == '-') continue;
    const bool reverse = i > 0 && order[i - 1] == '-';
    auto rank = [key](const Entry& a, const Entry& b) {
      const auto [an, ae] = NameAndExtension(a.name);
      const auto [bn, be] = NameAndExtension(b.name);
      switch (key) {
        case 'N':
          return std::tie(an, ae) < std::tie(bn, be);
        case 'E':
          return std::tie(ae, an) < std::tie(be, bn);
        case 'D':
          return a.st.st_mtim.tv_sec != b.st.st_mtim.tv_sec
                     ? a.st.st_mtim.tv_sec < b.st.st_mtim.tv_sec
                     : a.st.st_mtim.tv_nsec < b.st.st_mtim.tv_nsec;
        case 'S':
          return Size(a) < Size(b);
        default:
          return S_ISDIR(a.st.st_mode) && !S_ISDIR(b.st.st_mode);  // G
      }
    };
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
      return reverse ? rank(b, a) : rank(a, b);
    });
  }
}

// " Volume in drive D has no label" and its serial number, krcmd's own: the host directory
// has no label, and the number is the drive's file system's.
std::string VolumeLines(int drive) {
  const auto root = krs::ResolveDosPath(std::string(1, krs::DriveLetter(drive)) + ":\\");
  struct statvfs fs {};
  std::uint64_t id = 0;
  if (root && ::statvfs(root->host.c_str(), &fs) == 0) id = fs.f_fsid;
  const auto serial = static_cast<std::uint32_t>(id ^ (id >> 32));
  return Format(" Volume in drive %c has no label\r\n Volume Serial Number is %04X-%04X\r\n",
                krs::DriveLetter(drive), serial >> 16, serial & 0xffff);
}

// What DIR writes, with /P's pause after each screen.
class DirOutput {
 public:
  DirOutput(const Io& io, bool pause) : io_(io), pause_(pause) {
    if (pause_) rows_ = ::isatty(io.out) ? TerminalRows(io.out) : 25;
  }
  // One line, its CR LF added; `where` is the directory it belongs to, for the pause.
  void Line(const std::string& line, const std::string& where) {
    text_ += line + "\r\n";
    if (!pause_ || ++lines_ < rows_ - 1) return;
    Say(io_, text_);
    text_.clear();
    lines_ = 0;
    Say(io_, "Press any key to continue . . .\r\n");
    WaitForKey(io_.in);
    text_ = "\r\n(continuing " + where + ")\r\n";
    lines_ = 2;
  }
  // Written at the end (or a page at a time), so a listing shows the file it goes to as DOS
  // does: still empty.
  ~DirOutput() { Say(io_, text_); }
  DirOutput(const DirOutput&) = delete;
  DirOutput& operator=(const DirOutput&) = delete;

 private:
  static int TerminalRows(int fd) {
    winsize size{};
    return ::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 2 ? size.ws_row : 25;
  }
  const Io& io_;
  bool pause_;
  int rows_ = 25;
  int lines_ = 0;
  std::string text_;
};

struct DirTotals {
  unsigned long long files = 0;
  unsigned long long bytes = 0;
};

std::string TotalLine(const DirTotals& t) {
  return Format("%9llu file(s) %14s bytes", t.files, Grouped(t.bytes).c_str());
}

// One entry in the layout of MS-DOS 6.22: name and extension in columns of 8 and 3, the size
// (or <DIR>) to column 26, the date as mm-dd-yy and the time as h:mm with a or p.
std::string EntryLine(const Entry& e, const DirOptions& options) {
  auto [name, ext] = NameAndExtension(e.name);
  if (options.lower) {
    name = Lower(name);
    ext = Lower(ext);
  }
  std::tm tm{};
  ::localtime_r(&e.st.st_mtime, &tm);
  const int hour = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  const std::string size = S_ISDIR(e.st.st_mode) ? std::string(" <DIR>         ")
                                                 : Format("%14s ", Grouped(Size(e)).c_str());
  return Format("%-8s %-3s%s%02d-%02d-%02d  %2d:%02d%c", Shown(name).c_str(), Shown(ext).c_str(),
                size.c_str(), tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100, hour, tm.tm_min,
                tm.tm_hour < 12 ? 'a' : 'p');
}

// /W's cell: NAME.EXT, a directory in brackets; five to a line, each 16 wide.
constexpr int kWideColumns = 5;
std::string WideCell(const Entry& e, const DirOptions& options) {
  auto [name, ext] = NameAndExtension(e.name);
  std::string cell = ext.empty() ? name : name + "." + ext;
  if (options.lower) cell = Lower(cell);
  if (S_ISDIR(e.st.st_mode)) cell = "[" + cell + "]";
  return Format("%-16s", Shown(cell).c_str());
}

struct DirWalk {
  const DirOptions& options;
  DirOutput& out;
  std::string pattern;  // the name part, as DOS completes it
  DirTotals all;
  std::vector<std::pair<dev_t, ino_t>> visiting;  // against a link that leads back up
};

// Lists one directory (`dos` as DOS shows it, "D:\GAMES"), and with /S the ones under it.
void ListDirectory(DirWalk& walk, const std::string& host, const std::string& dos) {
  const DirOptions& options = walk.options;
  auto entries = List(host, true);
  std::vector<Entry> shown;
  for (const auto& e : entries) {
    if (Selected(e, options) && krs::WildcardMatch(walk.pattern, e.name)) shown.push_back(e);
  }
  SortEntries(shown, options.order);
  const std::string prefix = dos.back() == '\\' ? dos : dos + "\\";
  DirTotals here;
  if (!shown.empty()) {
    if (!options.bare) {
      if (options.recurse) walk.out.Line("", dos);
      walk.out.Line(" Directory of " + Shown(dos), dos);
      walk.out.Line("", dos);
    }
    std::string row;
    int column = 0;
    for (const auto& e : shown) {
      ++here.files;
      here.bytes += Size(e);
      if (options.bare) {
        if (e.name == "." || e.name == "..") continue;
        const auto [name, ext] = NameAndExtension(e.name);
        std::string line = options.recurse ? prefix : "";
        line += name;
        if (!ext.empty()) line += "." + ext;
        walk.out.Line(Shown(options.lower ? Lower(line) : line), dos);
      } else if (options.wide) {
        row += WideCell(e, options);
        if (++column % kWideColumns == 0) {
          walk.out.Line(row, dos);
          row.clear();
        }
      } else {
        walk.out.Line(EntryLine(e, options), dos);
      }
    }
    if (!row.empty()) walk.out.Line(row, dos);
    if (!options.bare && options.recurse) walk.out.Line(TotalLine(here), dos);
  }
  walk.all.files += here.files;
  walk.all.bytes += here.bytes;
  if (!options.recurse) return;
  for (const auto& e : entries) {
    if (!S_ISDIR(e.st.st_mode) || e.name == "." || e.name == ".." || IsHidden(e.name)) continue;
    const std::pair id{e.st.st_dev, e.st.st_ino};
    if (std::find(walk.visiting.begin(), walk.visiting.end(), id) != walk.visiting.end()) continue;
    walk.visiting.push_back(id);
    ListDirectory(walk, host + "/" + e.name, prefix + Upper(e.name));
    walk.visiting.pop_back();
  }
}

// DIR [drive:][path][name] [/P] [/W] [/A[[:]attributes]] [/O[[:]order]] [/S] [/B] [/L], in
// MS-DOS 6.22's layout: the volume lines, the directory's, one line per entry (or /W's five
// to a line, or /B's names alone), the count and bytes of the entries and the bytes free.
// /S lists the directories under it too, each with its count, and the whole at the end.
int Dir(Interpreter&, const CommandLine& cmd, const Io& io) {
  DirOptions options;
  std::string name;
  if (const auto error = ReadDirWords(cmd, options, name)) return Fail(io, *error);
  if (name.empty()) name = ".";
  const auto drive = krs::DriveOf(name);
  if (drive && !krs::DriveExists(*drive)) return Fail(io, "Invalid drive specification");
  // "D:" is that drive's current directory, not its root.
  std::string path = IsDriveName(name) ? name : FilesOf(name);
  if (grammar::In("\\/:", path.back())) path += "*.*";
  const std::size_t cut = path.find_last_of("\\/:");
  const std::string dir = cut == std::string::npos ? "" : path.substr(0, cut + 1);
  std::string pattern = cut == std::string::npos ? path : path.substr(cut + 1);
  // As DOS completes a name: "GAME" is "GAME.*", ".SAV" is "*.SAV".
  if (pattern.find('.') == std::string::npos) pattern += ".*";
  if (pattern.front() == '.') pattern.insert(0, "*");
  const auto where = krs::ResolveDosPath(dir.empty() ? "." : dir);
  const int on = where ? where->drive : CurrentDrive();
  const std::string dos =
      Upper(std::string(1, krs::DriveLetter(on)) + ":" + (where ? where->dos : "\\"));

  DirOutput out(io, options.pause);
  if (!options.bare) {
    out.Line("", dos);
    const std::string volume = VolumeLines(on);
    out.Line(volume.substr(0, volume.find('\r')), dos);
    out.Line(volume.substr(volume.find('\n') + 1, volume.rfind('\r') - volume.find('\n') - 1), dos);
  }
  DirWalk walk{options, out, pattern, {}, {}};
  if (where && where->exists) ListDirectory(walk, where->host, dos);
  if (walk.all.files == 0) {
    if (!options.bare && !options.recurse) out.Line(" Directory of " + Shown(dos), dos);
    if (!options.bare) out.Line("", dos);
    out.Line("File not found", dos);
    return 1;
  }
  if (options.bare) return 0;
  if (options.recurse) {
    out.Line("", dos);
    out.Line("Total files listed:", dos);
  }
  out.Line(TotalLine(walk.all), dos);
  struct statvfs fs {};
  const unsigned long long free_bytes =
      where && ::statvfs(where->host.c_str(), &fs) == 0
          ? static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize
          : 0;
  out.Line(Format("%32s bytes free", Grouped(free_bytes).c_str()), dos);
  return 0;
}

// VOL [drive:]: the volume lines of the drive, after a blank line.
int Vol(Interpreter&, const CommandLine& cmd, const Io& io) {
  const auto args = Operands(cmd);
  int drive = CurrentDrive();
  if (!args.empty()) {
    const auto named = krs::DriveOf(args[0]);
    if (!named || args[0].size() != 2 || !krs::DriveExists(*named))
      return Fail(io, "Invalid drive specification");
    drive = *named;
  }
  Say(io, "\r\n" + VolumeLines(drive));
  return 0;
}

// TRUENAME [path]: the whole DOS path a name stands for, in upper case ("D:\GAMES\A.SAV"),
// its last part as typed whether or not it is there; the current directory without one.
int Truename(Interpreter&, const CommandLine& cmd, const Io& io) {
  const auto args = Operands(cmd);
  if (args.empty()) return Say(io, CurrentPath() + "\r\n"), 0;
  const auto drive = krs::DriveOf(args[0]);
  if (drive && !krs::DriveExists(*drive)) return Fail(io, "Invalid drive specification");
  const auto split = SplitPath(args[0]);
  const auto where = krs::ResolveDosPath(args[0]);
  if (!split || !where) return Fail(io, "Path not found");
  Say(io, Upper(std::string(1, krs::DriveLetter(where->drive)) + ":" + where->dos) + "\r\n");
  return 0;
}

constexpr std::array kCommands = {
    Command{"COPY", Copy, "Copies files; into one file, joins them."},
    Command{"DEL", Del, "Deletes files."},
    Command{"DIR", Dir, "Lists the files and directories of a directory."},
    Command{"ERASE", Del, "The same as DEL."},
    Command{"MD", Md, "Makes a directory."},
    Command{"MKDIR", Md, "The same as MD."},
    Command{"RD", Rd, "Removes an empty directory."},
    Command{"REN", Ren, "Renames files."},
    Command{"RENAME", Ren, "The same as REN."},
    Command{"RMDIR", Rd, "The same as RD."},
    Command{"TRUENAME", Truename, "Shows the whole DOS path a name stands for."},
    Command{"TYPE", Type, "Prints a text file."},
    Command{"VOL", Vol, "Shows a drive's volume label and serial number."},
};

}  // namespace

std::span<const Command> FileCommands() {
  return kCommands;
}

}  // namespace krcmd
