#include "krcmd/confine.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

#include "services/fd.h"

namespace krcmd {
namespace {

// The rights of Landlock's first three versions: those of files and directories. A version
// that has fewer leaves the others out. Truncation came with version 3 (Linux 6.2), after the
// headers Debian 12 has.
constexpr std::uint64_t kTruncate = 1ULL << 14;
constexpr std::uint64_t kRead =
    LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
constexpr std::uint64_t kVersion1 =
    kRead | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
    LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR |
    LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
    LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;

std::uint64_t Handled(long version) {
  std::uint64_t rights = kVersion1;
  if (version >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
  if (version >= 3) rights |= kTruncate;
  return rights;
}

// A path that does not exist (a system without /lib64) is no rule, and no failure.
bool Allow(int ruleset, const std::string& path, std::uint64_t rights) {
  const krs::Fd dir(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (dir.get() < 0) return true;
  landlock_path_beneath_attr rule{};
  rule.allowed_access = rights;
  rule.parent_fd = dir.get();
  // Files get only the rights files have.
  if (::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0)
    return true;
  rule.allowed_access &= LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_READ_FILE |
                         LANDLOCK_ACCESS_FS_WRITE_FILE | kTruncate;
  return ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
}

}  // namespace

Confinement EmulatorConfinement(std::vector<std::string> drives, const std::string& run_dir,
                                const std::vector<std::string>& also_readable) {
  Confinement c;
  c.writable = std::move(drives);
  c.writable.push_back(run_dir);
  // The devices are written too (sound); nothing can be made or removed there.
  c.read_only = {"/usr", "/lib",  "/lib32", "/lib64", "/bin",     "/sbin", "/etc",
                 "/opt", "/proc", "/sys",   "/run",   "/var/lib", "/dev"};
  c.read_only.insert(c.read_only.end(), also_readable.begin(), also_readable.end());
  return c;
}

bool Confine(const Confinement& confinement) {
  const long version =
      ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (version < 1) return false;
  landlock_ruleset_attr attr{};
  attr.handled_access_fs = Handled(version);
  const krs::Fd ruleset(
      static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0)));
  if (ruleset.get() < 0) return false;
  bool ok = true;
  for (const auto& path : confinement.writable)
    ok = Allow(ruleset.get(), path, attr.handled_access_fs) && ok;
  for (const auto& path : confinement.read_only) {
    const std::uint64_t rights =
        path == "/dev" ? kRead | LANDLOCK_ACCESS_FS_WRITE_FILE | (version >= 3 ? kTruncate : 0)
                       : kRead;
    ok = Allow(ruleset.get(), path, rights) && ok;
  }
  return ok && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::syscall(SYS_landlock_restrict_self, ruleset.get(), 0) == 0;
}

}  // namespace krcmd
