// A machine-wide exclusive lock: flock(2) on a file that only its owner may
// open, which also names the process that holds it.
#ifndef BRINKVALE_BASE_FILE_LOCK_H_
#define BRINKVALE_BASE_FILE_LOCK_H_

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/files.h"

namespace brinkvale {

// Why LockExclusive did not take the lock.
struct LockError {
  brinkvale::Error Error;
  // Set when another process holds the lock: its pid as the lock file names
  // it, 0 when it names none.
  std::optional<pid_t> Holder;
};

// Holds an exclusive flock(2) until destroyed, or until the process ends,
// however it ends: the descriptor is close-on-exec, so no command the process
// starts keeps the lock after it.
class FileLock {
 public:
  FileLock(FileLock&&) = default;
  FileLock& operator=(FileLock&&) = default;
  // Empties the file (it names no holder any more), then unlocks it.
  ~FileLock();

 private:
  friend std::expected<FileLock, LockError> LockExclusive(const std::string& path);
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// Takes the lock on path without waiting and writes this process's pid into
// the file ("1234\n"), so that whoever finds it taken can say who holds it.
// The file is opened, never through a symbolic link, or created with mode
// 0600 (its directory too, 0755, when missing: a bare root has no /run); it
// must be a regular file with one link, owned by the effective user, and is
// given mode 0600. Fails with:
//   "held by pid 1234" or "held by another process" (holder set; a file
//     that names no live process is looked at again for a moment first, as
//     a new holder writes its pid only after taking the lock);
//   "<path> is not a regular file", "<path> is owned by uid N", "<path> has N
//     links" (nothing is written to it);
//   Error::System: "mkdir ...", "open <path>: ...", "fstat", "fchmod",
//     "flock", "ftruncate", "write <path>: ...".
[[nodiscard]] std::expected<FileLock, LockError> LockExclusive(const std::string& path);

}  // namespace brinkvale

#endif  // BRINKVALE_BASE_FILE_LOCK_H_
