// Opening and replacing the files that the shell and krcmd name in DOS terms. A name is
// resolved as a DOS path, so every component is found whatever its case, and both programs
// reach the same host file for the same name. Opening never waits: a FIFO or a device under a
// list's name is a file that cannot be opened. A replacement honours the file's protections,
// keeps the user's own link a link (and follows no one else's), and is atomic and durable.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "services/fd.h"

namespace krs {

// The host path of a DOS file name: an existing file under the name it already has (the exact
// name first, then its lower-case form, then any other case), else the name as typed. Nothing
// when the name's drive does not exist.
std::optional<std::string> ResolveFile(std::string_view name);

enum class Accept { Files, FilesAndDevices };
// open(2) of a resolved name without blocking on a FIFO or device. -1, with errno set, when it
// cannot be opened or is neither a regular file nor (when accepted) a character device.
int OpenFile(std::string_view name, int flags, Accept accept = Accept::Files);

// Makes a name ready for another program to write through a redirection: a link there is
// removed, so that the write makes a file of its own instead of following it. FALSE when
// something else that is not a regular file holds the name.
bool ClearForRedirection(std::string_view name);

// NotDurable: the file was replaced, but its directory could not be flushed, so a power loss
// soon after could bring the old file back.
enum class ReplaceError { None, ReadOnly, NotAFile, Failed, NotDurable };

// A file being replaced: the check and the temporary beside the file (beside the link's
// target for a link the user owns; any other link is NotAFile, as a FIFO or a device is)
// come first, the new content and the rename at the commit. The temporary
// is the replacement's own (a new name, made exclusively) and is removed unless committed.
// Replacements of files in one directory take turns: each holds the directory's lock (flock)
// from its check to its end, so that two shells saving one list leave one's whole list or the
// other's. Where no lock can be had, a replacement goes on alone.
class Replacement {
 public:
  explicit Replacement(std::string_view name);
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  ~Replacement();
  ReplaceError error() const { return error_; }
  // Writes and flushes the content, renames it over the file and flushes the directory. TRUE
  // once the file is replaced, with error() NotDurable when the directory's flush failed.
  bool Commit(std::string_view bytes);

 private:
  void LockDirectory();

  std::optional<Fd> lock_;  // released last, after the temporary is gone
  ReplaceError error_ = ReplaceError::None;
  std::string target_;
  std::string temp_;
  int fd_ = -1;
  bool had_target_ = false;
  unsigned mode_ = 0;
  unsigned uid_ = 0;
  unsigned gid_ = 0;
};

}  // namespace krs
