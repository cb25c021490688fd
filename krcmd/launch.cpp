// Finding a program as DOS does and starting it.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <span>

#include "krcmd/child.h"
#include "krcmd/dosbox.h"
#include "krcmd/shell.h"
#include "services/drives.h"

namespace krcmd {
namespace {

constexpr std::array<std::string_view, 5> kExtensions = {"", ".COM", ".EXE", ".BAT", ".SH"};

// A program is a regular file that may be executed or whose extension says it is one (a
// data file of the same name does not hide it). `dir` is an open directory.
bool IsProgramAt(int dir, const char* name) {
  struct stat st {};
  if (::fstatat(dir, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) return false;
  if (::faccessat(dir, name, X_OK, 0) == 0) return true;
  return std::any_of(kExtensions.begin() + 1, kExtensions.end(),
                     [&](std::string_view ext) { return EndsWithIgnoringCase(name, ext); });
}

// The names a program is looked up by before any directory is listed: as typed, in lower
// case and in upper case, bare and with each extension, in the order DOS tries extensions.
std::vector<std::string> Candidates(const std::string& name) {
  std::vector<std::string> names;
  for (const std::string_view ext : kExtensions) {
    const std::string lower_ext = Lower(std::string(ext));
    for (std::string candidate :
         {name + lower_ext, Lower(name) + lower_ext, Upper(name) + std::string(ext)}) {
      if (std::find(names.begin(), names.end(), candidate) == names.end())
        names.push_back(std::move(candidate));
    }
  }
  return names;
}

std::string InDirectory(const std::string& dir, std::string_view name) {
  std::string path = dir;
  path += '/';
  path += name;
  return path;
}

// The first candidate that is a program in `dir`.
std::optional<std::string> LookUp(const std::string& dir, std::span<const std::string> names) {
  const Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.get() < 0) return std::nullopt;
  for (const auto& name : names) {
    if (IsProgramAt(d.get(), name.c_str())) return InDirectory(dir, name);
  }
  return std::nullopt;
}

// The program that is `name` with the earliest extension, compared without case, and of two
// such the first in byte order, among the names `each` offers (each with its directory).
class BestProgram {
 public:
  explicit BestProgram(std::string_view name) : name_(name) {}
  void Offer(int dir, std::string_view entry) {
    if (entry.size() < name_.size() ||
        !krs::EqualsIgnoringCase(entry.substr(0, name_.size()), name_))
      return;
    const std::string_view ext = entry.substr(name_.size());
    const auto rank = static_cast<std::size_t>(
        std::find_if(kExtensions.begin(), kExtensions.end(),
                     [&](std::string_view known) { return krs::EqualsIgnoringCase(ext, known); }) -
        kExtensions.begin());
    if (rank > rank_ || (rank == rank_ && entry >= best_)) return;
    if (!IsProgramAt(dir, std::string(entry).c_str())) return;
    rank_ = rank;
    best_ = entry;
  }
  const std::string& best() const { return best_; }

 private:
  std::string_view name_;
  std::size_t rank_ = kExtensions.size();
  std::string best_;
};

// A large directory on PATH (DOS games keep thousands of files in one) costs a listing for
// every name that is not there in a case the look-ups try. Its names are kept instead in an
// index of its own, in krshell's cache directory: its lines are "lower-case name TAB name",
// sorted, after a first line that records the directory's times. An index whose times are
// not the directory's is rebuilt; one is written only for a directory unchanged for a while,
// so that a change within the file system's time granularity cannot go unseen.
constexpr std::string_view kIndexMagic = "krcmd path index 1";
// Listing a directory smaller than this (its size as stat gives it) is cheaper than an index.
constexpr off_t kIndexedDirectoryBytes = 16384;
// How long a directory must have been left alone before its index is written.
constexpr std::int64_t kSettledNs = 2'000'000'000;

std::int64_t Ns(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::string IndexHeader(const struct stat& dir) {
  return std::string(kIndexMagic) + " " + std::to_string(Ns(dir.st_mtim)) + " " +
         std::to_string(Ns(dir.st_ctim)) + "\n";
}

// The index file of a directory, or empty where there is no cache directory.
std::string IndexPath(const struct stat& dir) {
  std::string cache;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
    cache = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    cache = std::string(home) + "/.cache";
  } else {
    return "";
  }
  return cache + "/krshell/path-" + std::to_string(dir.st_dev) + "-" + std::to_string(dir.st_ino);
}

// The text of the index of `dir`, when it is there and still the directory's; empty if not.
class Index {
 public:
  Index(const std::string& path, const struct stat& dir) {
    if (path.empty()) return;
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
      return;
    size_ = static_cast<std::size_t>(st.st_size);
    void* map = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (map == MAP_FAILED) return;
    data_ = static_cast<const char*>(map);
    const std::string header = IndexHeader(dir);
    if (text().substr(0, header.size()) != header) {
      Unmap();
      return;
    }
    first_ = header.size();
  }
  ~Index() { Unmap(); }
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;
  bool valid() const { return data_ != nullptr; }

  // Offers every name whose lower case is `key` + one of the extensions.
  void Offer(int dir, const std::string& key, BestProgram& best) const {
    for (const std::string_view ext : kExtensions) {
      const std::string wanted = key + Lower(std::string(ext));
      for (std::size_t at = LowerBound(wanted); at < text().size();) {
        const std::size_t end = std::min(text().find('\n', at), text().size());
        const std::string_view line = text().substr(at, end - at);
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos || line.substr(0, tab) != wanted) break;
        best.Offer(dir, line.substr(tab + 1));
        at = end + 1;
      }
    }
  }

 private:
  std::string_view text() const { return {data_, size_}; }
  std::string_view Key(std::size_t at) const {
    const std::string_view line = text().substr(at, text().find('\n', at) - at);
    return line.substr(0, line.find('\t'));
  }
  // The first line whose key is not before `wanted`: a binary search over the lines' bytes.
  std::size_t LowerBound(std::string_view wanted) const {
    std::size_t lo = first_, hi = size_;
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      const std::size_t newline = text().rfind('\n', mid == 0 ? 0 : mid - 1);
      const std::size_t start =
          newline == std::string_view::npos || newline + 1 < lo ? lo : newline + 1;
      if (Key(start) < wanted) {
        const std::size_t end = text().find('\n', start);
        lo = end == std::string_view::npos ? size_ : end + 1;
      } else {
        hi = start;
      }
    }
    return lo;
  }
  void Unmap() {
    if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
    data_ = nullptr;
  }
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t first_ = 0;
};

// Writes the index of a directory from its names, beside where it goes and then renamed into
// place, so that a reader sees a whole one or none; a failure leaves none.
void WriteIndex(const std::string& path, const struct stat& dir,
                std::vector<std::pair<std::string, std::string>>& names) {
  std::sort(names.begin(), names.end());
  std::string text = IndexHeader(dir);
  for (const auto& [key, name] : names) {
    text += key;
    text += '\t';
    text += name;
    text += '\n';
  }
  const std::string folder = path.substr(0, path.find_last_of('/'));
  (void)::mkdir(folder.substr(0, folder.find_last_of('/')).c_str(), 0700);
  (void)::mkdir(folder.c_str(), 0700);
  std::string temporary = path + ".XXXXXX";
  Fd out(::mkostemp(temporary.data(), O_CLOEXEC));
  if (out.get() < 0) return;
  if (!WriteAll(out.get(), text) || !out.Close() || ::rename(temporary.c_str(), path.c_str()) != 0)
    ::unlink(temporary.c_str());
}

// For a name in a case the look-ups did not try: the program among the names of `dir` (see
// BestProgram), from its index when it has a valid one, else from one pass over its listing,
// nothing sorted or copied per entry (which writes the index of a large, settled directory).
std::optional<std::string> Listed(const std::string& dir, std::string_view name) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), &::closedir);
  if (!d) return std::nullopt;
  struct stat st {};
  const bool large = ::fstat(::dirfd(d.get()), &st) == 0 && st.st_size >= kIndexedDirectoryBytes;
  const std::string index_path = large ? IndexPath(st) : "";
  BestProgram best(name);
  if (const Index index(index_path, st); index.valid()) {
    index.Offer(::dirfd(d.get()), Lower(std::string(name)), best);
  } else {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const bool settled = !index_path.empty() && Ns(now) - Ns(st.st_mtim) > kSettledNs &&
                         Ns(now) - Ns(st.st_ctim) > kSettledNs;
    std::vector<std::pair<std::string, std::string>> names;
    while (const dirent* e = ::readdir(d.get())) {
      const std::string_view entry(e->d_name);
      best.Offer(::dirfd(d.get()), entry);
      // A name with a line end or a tab in it is no command word either.
      if (settled && entry.find_first_of("\n\t") == std::string_view::npos)
        names.emplace_back(Lower(std::string(entry)), entry);
    }
    if (settled) WriteIndex(index_path, st, names);
  }
  if (best.best().empty()) return std::nullopt;
  return InDirectory(dir, best.best());
}

}  // namespace

std::optional<std::string> FindProgram(const std::string& name) {
  const std::size_t cut = name.find_last_of("\\/:");
  const std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
  // No directory holds a longer name.
  if (base.empty() || base.size() > NAME_MAX) return std::nullopt;
  const auto names = Candidates(base);
  if (cut != std::string::npos) {
    const auto dir = krs::ResolveDosPath(name.substr(0, cut + 1));
    if (!dir || !dir->exists) return std::nullopt;
    if (auto found = LookUp(dir->host, names)) return found;
    return Listed(dir->host, base);
  }
  // The current directory first, as DOS searches it; then PATH, every directory looked up
  // before any is listed.
  if (auto found = LookUp(".", names)) return found;
  if (auto found = Listed(".", base)) return found;
  // A directory PATH names twice, or under two names (/bin and /usr/bin), is searched once.
  std::vector<std::string> dirs;
  std::vector<std::pair<dev_t, ino_t>> seen;
  for (auto& dir : SearchDirectories()) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (std::find(seen.begin(), seen.end(), std::pair{st.st_dev, st.st_ino}) != seen.end())
      continue;
    seen.emplace_back(st.st_dev, st.st_ino);
    dirs.push_back(std::move(dir));
  }
  for (const auto& dir : dirs) {
    if (auto found = LookUp(dir, names)) return found;
  }
  for (const auto& dir : dirs) {
    if (auto found = Listed(dir, base)) return found;
  }
  return std::nullopt;
}

bool IsBatchFile(const std::string& path) {
  return EndsWithIgnoringCase(path, ".BAT");
}

// Every program krcmd starts goes through here. A DOS program runs in DOSBox; a script
// without a "#!" line (ENOEXEC) runs through /bin/sh, as a POSIX shell runs it.
int LaunchProgram(const std::string& path, const std::vector<std::string>& words,
                  std::string_view tail, const Io& io, DosMachine& dos, bool hand_over) {
  if (IsDosProgram(path)) return dos.Run(path, tail);
  const bool executable = ::access(path.c_str(), X_OK) == 0;
  ChildStart start;
  if (!executable && EndsWithIgnoringCase(path, ".SH")) start.argv.emplace_back("/bin/sh");
  if (!executable && start.argv.empty()) {
    Say(io, "Access denied\r\n");
    return 1;
  }
  start.argv.push_back(path);
  for (std::size_t i = 1; i < words.size(); ++i) start.argv.push_back(HostArgument(words[i]));
  start.streams = {io.in, io.out, STDERR_FILENO};
  // Into a pipe's temporary the output goes through the interpreter, which sees a write fail.
  if (io.pipe_error) {
    start.relay_to = io.out;
    start.relay_error = io.write_error.get();
  }
  // A .COM or .EXE file that is no DOS program is no script either.
  start.script_fallback =
      !EndsWithIgnoringCase(path, ".COM") && !EndsWithIgnoringCase(path, ".EXE");
  if (hand_over) ReplaceWithChild(start);  // back only when it could not start
  const auto end = hand_over ? std::nullopt : RunChild(start);
  if (!end) {
    ShowError("Cannot run " + path);
    return 126;
  }
  return end->code;
}

}  // namespace krcmd
