#include "services/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "services/drives.h"

namespace krs {
namespace {

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string Parent(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Without this a power loss soon after the rename could bring the old file back.
bool SyncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0 || errno == EINVAL;  // a file system that cannot sync one
  ::close(fd);
  return ok;
}

mode_t DefaultMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Where the links from `path` lead, each followed only when it is the user's own, as the
// kernel's protected-symlinks rule has it for shared directories: a link that someone else
// could plant beside the list never aims a save at a file of the user's. Empty when a link is
// someone else's, leads nowhere or loops.
std::string OwnLinksTarget(std::string path) {
  constexpr int kMaxLinks = 40;  // the kernel's own limit
  for (int links = 0; links < kMaxLinks; ++links) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    if (!S_ISLNK(st.st_mode)) return RealPath(path);
    if (st.st_uid != ::geteuid()) return {};
    std::string to(static_cast<std::size_t>(st.st_size) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), to.data(), to.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= to.size()) return {};  // changed meanwhile
    to.resize(static_cast<std::size_t>(n));
    if (to.front() != '/') to.insert(0, Parent(path) + "/");
    path = std::move(to);
  }
  return {};
}

// A save's temporary is the file's name, this mark and six characters of mkostemp's.
constexpr std::string_view kTempMark = ".save-";

bool IsTempName(std::string_view entry, std::string_view base) {
  if (entry.size() != base.size() + kTempMark.size() + 6 || !entry.starts_with(base) ||
      entry.substr(base.size(), kTempMark.size()) != kTempMark)
    return false;
  entry.remove_prefix(base.size() + kTempMark.size());
  return std::all_of(entry.begin(), entry.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Removes the temporaries of `target` that killed saves left. A temporary is its save's, locked,
// for as long as the save lives, so one whose lock can be taken is nobody's; and the caller
// holds the directory's lock, so no save stands between making its temporary and locking it.
// Only regular files are looked at: nothing that holds such a name is followed or opened
// otherwise.
void RemoveStaleTemps(const std::string& target) {
  const std::string dir = Parent(target);
  const std::string base = target.substr(target.find_last_of('/') + 1);
  struct Closer {
    void operator()(DIR* d) const { (void)::closedir(d); }
  };
  const std::unique_ptr<DIR, Closer> entries(::opendir(dir.c_str()));
  if (!entries) return;
  while (const dirent* entry = ::readdir(entries.get())) {
    if (!IsTempName(entry->d_name, base)) continue;
    const std::string path = dir + "/" + entry->d_name;
    struct stat named {};
    struct stat opened {};
    if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) continue;
    const Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0 || opened.st_ino != named.st_ino ||
        opened.st_dev != named.st_dev)
      continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) (void)::unlink(path.c_str());
  }
}

// The save's own temporary beside `target`: a new name, made exclusively, and locked at once
// (where the file system has locks). A name that a cleaner took before the lock is given up.
int CreateTemp(const std::string& target, std::string& temp) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    temp = target + std::string(kTempMark) + "XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) break;
    const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    struct stat opened {};
    struct stat named {};
    if (!taken && ::fstat(fd, &opened) == 0 && ::lstat(temp.c_str(), &named) == 0 &&
        opened.st_ino == named.st_ino && opened.st_dev == named.st_dev)
      return fd;
    ::close(fd);
  }
  temp.clear();
  return -1;
}

}  // namespace

std::optional<std::string> ResolveFile(std::string_view name) {
  const auto resolved = ResolveDosPath(name);
  if (!resolved) return std::nullopt;
  return resolved->host;
}

int OpenFile(std::string_view name, int flags, Accept accept) {
  const auto host = ResolveFile(name);
  if (!host) {
    errno = ENOENT;
    return -1;
  }
  const int fd = ::open(host->c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat st {};
  const bool fstat_ok = ::fstat(fd, &st) == 0;
  const bool device = accept == Accept::FilesAndDevices && S_ISCHR(st.st_mode);
  if (!fstat_ok || !(S_ISREG(st.st_mode) || device)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  // Blocking again for the reader or writer: only the open was not to wait.
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool ClearForRedirection(std::string_view name) {
  const auto host = ResolveFile(name);
  if (!host) return false;
  struct stat st {};
  if (::lstat(host->c_str(), &st) != 0) return errno == ENOENT;
  if (S_ISLNK(st.st_mode)) return ::unlink(host->c_str()) == 0;
  return S_ISREG(st.st_mode);
}

Replacement::Replacement(std::string_view name) {
  const auto host = ResolveFile(name);
  if (!host) {
    error_ = ReplaceError::Failed;
    return;
  }
  target_ = *host;
  struct stat st {};
  if (::lstat(target_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // The user's own link stays as it is; the file it leads to is replaced where it lies.
    std::string real = OwnLinksTarget(target_);
    if (real.empty()) {
      error_ = ReplaceError::NotAFile;
      return;
    }
    target_ = std::move(real);
  }
  // What the file is now, once the saves before this one are done: a link there now came
  // after the one looked at, and is followed no more than a FIFO or a device is written.
  LockDirectory();
  if (::lstat(target_.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      error_ = ReplaceError::NotAFile;
      return;
    }
    // A file without write permission is read-only, as DOS's attribute was, even for root.
    if ((st.st_mode & 0222) == 0 || ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
      error_ = ReplaceError::ReadOnly;
      return;
    }
    had_target_ = true;
    mode_ = st.st_mode & 07777;
    uid_ = st.st_uid;
    gid_ = st.st_gid;
  } else if (errno != ENOENT) {
    error_ = ReplaceError::Failed;
    return;
  }
  if (lock_) RemoveStaleTemps(target_);
  fd_ = CreateTemp(target_, temp_);
  if (fd_ < 0) error_ = ReplaceError::Failed;
}

void Replacement::LockDirectory() {
  const int fd = ::open(Parent(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  lock_.emplace(fd);
  int taken = -1;
  do {
    taken = ::flock(fd, LOCK_EX);
  } while (taken != 0 && errno == EINTR);
  if (taken != 0) lock_.reset();
}

Replacement::~Replacement() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) (void)::unlink(temp_.c_str());
}

bool Replacement::Commit(std::string_view bytes) {
  if (error_ != ReplaceError::None) return false;
  bool ok = WriteAll(fd_, bytes);
  if (had_target_) {
    (void)::fchown(fd_, uid_, gid_);  // saved by root, the file keeps its owner where it can
    ok = ::fchmod(fd_, mode_) == 0 && ok;
  } else {
    ok = ::fchmod(fd_, DefaultMode()) == 0 && ok;
  }
  ok = ok && ::fsync(fd_) == 0;
  const Fd held(::dup(fd_));  // the temporary's lock stays until the rename
  ok = ::close(fd_) == 0 && ok;
  fd_ = -1;
  ok = ok && std::rename(temp_.c_str(), target_.c_str()) == 0;
  if (!ok) {
    error_ = ReplaceError::Failed;
    return false;
  }
  temp_.clear();
  if (!SyncDirectory(Parent(target_))) error_ = ReplaceError::NotDurable;
  return true;
}

}  // namespace krs
