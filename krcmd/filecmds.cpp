// The file built-ins batch files use (TYPE, COPY, DEL, REN, MD, RD, DIR) and their rows of the
// command table, all through the drive layer so that DOS paths and names in any case work as
// everywhere else.
#include <dirent.h>
#include <fcntl.h>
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

// The entries of a host directory ("." and ".." included), hidden (dot) files left out.
std::vector<Entry> List(const std::string& dir) {
  std::vector<Entry> entries;
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), &::closedir);
  if (!d) return entries;
  while (dirent* e = ::readdir(d.get())) {
    Entry entry{e->d_name};
    if (entry.name[0] == '.' && entry.name != "." && entry.name != "..") continue;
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
  if (IsNulDevice(path)) {
    const std::size_t cut = path.find_last_of("\\/:");
    return cut == std::string_view::npos || IsDirectory(path.substr(0, cut + 1));
  }
  return !MatchFiles(path).empty();
}

namespace {

int Type(Interpreter&, const CommandLine& cmd, const Io& io) {
  const auto files = Operands(cmd);
  if (files.empty()) return Fail(io, "Required parameter missing");
  if (IsNulDevice(files[0])) return 0;
  const auto found = MatchFiles(files[0]);
  if (found.empty() || HasWildcard(files[0])) return Fail(io, "File not found - " + files[0]);
  const Fd in(::open(found[0].host.c_str(), O_RDONLY | O_CLOEXEC));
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

// COPY source [target], the source a name, a wildcard or names joined by "+": into a
// directory each file under its own name, to a wildcard target each renamed by it, into one
// file all of them joined (as text unless /B says otherwise).
int Copy(Interpreter&, const CommandLine& cmd, const Io& io) {
  std::string error;
  const auto names = ReadCopyNames(cmd.tail, error);
  if (!names) return Fail(io, error);
  std::vector<CopySource> sources;
  bool wild = false;
  for (const auto& named : names->sources) {
    const std::string pattern = FilesOf(named.name);
    wild |= HasWildcard(pattern);
    for (auto& file : MatchFiles(pattern)) sources.push_back({std::move(file), named.mode});
  }
  auto copied = [&](int n) { Say(io, Format("%9d file(s) copied\r\n", n)); };
  if (sources.empty()) {
    Say(io, "File not found - " + names->sources[0].name + "\r\n");
    copied(0);
    return 1;
  }
  const std::string target_name = names->target ? names->target->name : ".";
  const bool to_nul = IsNulDevice(target_name);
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
    if (to_nul) return std::string("/dev/null");
    if (into_directory) return target->host + "/" + BaseName(file.host);
    if (renamed) return split->host_dir + "/" + RenamedBy(BaseName(file.host), split->name);
    return target->host;
  };

  if (joined) {
    // Without a target the first source is the target: the others are added to it.
    const std::string to = names->target ? destination(sources[0].file) : sources[0].file.host;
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
    const auto failure = WriteTarget(
        to, parts, append ? std::optional<char>(sources[0].mode) : std::nullopt, target_mode);
    if (failure) Say(io, failure->message + "\r\n");
    copied(failure ? 0 : 1);
    return failure ? 1 : 0;
  }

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
    if (const auto failure = WriteTarget(to, std::span(&source, 1), std::nullopt, target_mode)) {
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

// DIR [pattern] [/W], in the listing layout of DOSBox's shell: directories first, then files,
// each group by name; sizes grouped by thousands; the totals and the free space last.
int Dir(Interpreter&, const CommandLine& cmd, const Io& io) {
  bool wide = false;
  for (std::size_t i = 1; i < cmd.words.size(); ++i) wide |= Upper(cmd.words[i]) == "/W";
  const auto args = Operands(cmd);
  std::string pattern = FilesOf(args.empty() ? "*.*" : args[0]);
  if (pattern.back() == '\\' || pattern.back() == '/' || pattern.back() == ':') pattern += "*.*";
  const auto split = SplitPath(pattern);
  const auto where = krs::ResolveDosPath(split ? split->dos_prefix : "");
  if (!split || !where) return Fail(io, "File " + pattern + " not found.");
  std::string shown = std::string(1, krs::DriveLetter(where->drive)) + ":" + where->dos;
  if (shown.back() != '\\') shown += '\\';
  // Written at the end, so the listing shows the file it goes to as DOS does: still empty.
  std::string listing = "Directory of " + Upper(shown) + ".\r\n";

  std::vector<Entry> dirs, files;
  for (auto& e : List(split->host_dir)) {
    if (!krs::WildcardMatch(split->name, e.name)) continue;
    (S_ISDIR(e.st.st_mode) ? dirs : files).push_back(std::move(e));
  }
  std::stable_partition(dirs.begin(), dirs.end(), [](const Entry& e) { return e.name == "."; });
  std::stable_partition(dirs.begin(), dirs.end(),
                        [](const Entry& e) { return e.name == "." || e.name == ".."; });
  if (dirs.empty() && files.empty()) return Fail(io, listing + "File " + pattern + " not found.");
  unsigned long long bytes = 0;
  int column = 0;
  auto show = [&](const Entry& e, bool is_dir) {
    const auto [name, ext] = NameAndExtension(e.name);
    if (wide) {
      const std::string cell = is_dir ? "[" + name + "]" : ext.empty() ? name : name + "." + ext;
      listing += Format("%-16s", cell.c_str());
      if (++column % 5 == 0) listing += "\r\n";
      return;
    }
    std::tm tm{};
    ::localtime_r(&e.st.st_mtime, &tm);
    const std::string size =
        is_dir ? Format("%-16s", "<DIR>")
               : Format("%16s", Grouped(static_cast<unsigned long long>(e.st.st_size)).c_str());
    listing +=
        Format("%-8s %-3s   %s %02d-%02d-%04d %2d:%02d\r\n", name.c_str(), ext.c_str(),
               size.c_str(), tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900, tm.tm_hour, tm.tm_min);
  };
  for (const auto& e : dirs) show(e, true);
  for (const auto& e : files) {
    show(e, false);
    bytes += static_cast<unsigned long long>(e.st.st_size);
  }
  if (wide && column % 5 != 0) listing += "\r\n";
  struct statvfs fs {};
  const unsigned long long free_bytes =
      ::statvfs(split->host_dir.c_str(), &fs) == 0
          ? static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize
          : 0;
  listing +=
      Format("%5d File(s) %17s Bytes.\r\n", static_cast<int>(files.size()), Grouped(bytes).c_str());
  listing += Format("%5d Dir(s)  %17s Bytes free.\r\n", static_cast<int>(dirs.size()),
                    Grouped(free_bytes).c_str());
  Say(io, listing);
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
    Command{"TYPE", Type, "Prints a text file."},
};

}  // namespace

std::span<const Command> FileCommands() {
  return kCommands;
}

}  // namespace krcmd
