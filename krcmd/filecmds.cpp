// The file built-ins batch files use (TYPE, COPY, DEL, REN, MD, RD, DIR) and their rows of the
// command table, all through the drive layer so that DOS paths and names in any case work as
// everywhere else.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>

#include "krcmd/commands.h"
#include "krcmd/shell.h"
#include "services/drives.h"

namespace krcmd {
namespace {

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

bool CopyBytes(int from, int to) {
  std::array<char, 65536> buf{};
  for (;;) {
    const ssize_t n = ::read(from, buf.data(), buf.size());
    if (n == 0) return true;
    if (n < 0) return false;
    Io out;
    out.out = to;
    Say(out, std::string_view(buf.data(), static_cast<std::size_t>(n)));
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

template <typename... Args>
std::string Format(const char* format, Args... args) {
  std::array<char, 512> buf{};
  const int n = std::snprintf(buf.data(), buf.size(), format, args...);
  return std::string(buf.data(), static_cast<std::size_t>(std::clamp(n, 0, 511)));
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
    out.push_back({split->host_dir + "/" + e.name, split->dos_prefix + e.name});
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
  if (in.get() < 0 || !CopyBytes(in.get(), io.out)) return Fail(io, "Access denied");
  return 0;
}

// COPY source [target]: files and wildcards; into a directory each under its own name, into
// one file all of them one after the other, as DOS joins them.
int Copy(Interpreter&, const CommandLine& cmd, const Io& io) {
  const auto args = Operands(cmd);
  if (args.empty()) return Fail(io, "Required parameter missing");
  const std::string source = FilesOf(args[0]);
  const auto sources = MatchFiles(source);
  auto copied = [&](int n) { Say(io, Format("%9d file(s) copied\r\n", n)); };
  if (sources.empty()) {
    Say(io, "File not found - " + args[0] + "\r\n");
    copied(0);
    return 1;
  }
  const std::string target_name = args.size() > 1 ? args[1] : ".";
  const bool to_nul = IsNulDevice(target_name);
  const bool into_directory = !to_nul && IsDirectory(target_name);
  const auto target = krs::ResolveDosPath(target_name);
  if (!to_nul && !target) return Fail(io, "Invalid drive specification");
  int count = 0;
  bool joined = false;
  for (const auto& file : sources) {
    const std::string to = to_nul           ? "/dev/null"
                           : into_directory ? target->host + "/" + BaseName(file.host)
                                            : target->host;
    if (!to_nul && SameFile(file.host, to)) {
      Say(io, "File cannot be copied onto itself\r\n");
      continue;
    }
    if (HasWildcard(source)) Say(io, file.dos + "\r\n");
    const Fd in(::open(file.host.c_str(), O_RDONLY | O_CLOEXEC));
    const int mode = O_WRONLY | O_CREAT | O_CLOEXEC | (joined ? O_APPEND : O_TRUNC);
    const Fd out(::open(to.c_str(), mode, 0666));
    if (in.get() < 0 || out.get() < 0 || !CopyBytes(in.get(), out.get())) {
      Say(io, "File creation error\r\n");
      continue;
    }
    joined = !into_directory;
    ++count;
  }
  copied(count);
  return count == static_cast<int>(sources.size()) ? 0 : 1;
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
    return Fail(io, "Invalid path, not directory, or directory not empty");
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
    Command{"TYPE", Type, "Prints a file."},
};

}  // namespace

std::span<const Command> FileCommands() {
  return kCommands;
}

}  // namespace krcmd
