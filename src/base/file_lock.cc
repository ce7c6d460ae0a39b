#include "base/file_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <thread>

#include <fmt/format.h>

namespace brinkvale {
namespace {

// The pid the file names, or 0.
pid_t NamedHolder(int fd) {
  char text[32];
  ssize_t n = ::pread(fd, text, sizeof text, 0);
  pid_t pid = 0;
  if (n <= 0) return 0;
  auto [end, err] = std::from_chars(text, text + n, pid);
  if (err != std::errc() || end == text + n || *end != '\n' || pid <= 0) return 0;
  return pid;
}

bool Alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

FileLock::~FileLock() {
  // So that this process, still alive, is never named as the next holder.
  if (fd_ && ::ftruncate(fd_.get(), 0) != 0) return;  // still unlocked as the descriptor closes
}

std::expected<FileLock, LockError> LockExclusive(const std::string& path) {
  auto fail = [](Error error) { return std::unexpected(LockError{std::move(error), std::nullopt}); };
  if (auto made = MkdirAll(Dir(path), 0755); !made) return fail(made.error());
  // O_NONBLOCK: a FIFO put there must not hold up the open; it is refused below.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600));
  if (!fd) return fail(Error::System(errno, "open", path));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail(Error::System(errno, "fstat", path));
  if (!S_ISREG(st.st_mode)) return fail(Error(fmt::format("{} is not a regular file", path)));
  if (st.st_uid != ::geteuid()) return fail(Error(fmt::format("{} is owned by uid {}", path, st.st_uid)));
  // A second link would let the pid written below land in another file.
  if (st.st_nlink != 1) return fail(Error(fmt::format("{} has {} links", path, st.st_nlink)));
  // Anyone who can open the file can take the lock and hold every install up.
  if ((st.st_mode & 07777) != 0600 && ::fchmod(fd.get(), 0600) != 0) {
    return fail(Error::System(errno, "fchmod", path));
  }

  // The holder writes its pid right after taking the lock: a file that names
  // no live process is one whose new holder has yet to write, or whose last
  // holder was killed, so look again (and try the lock again) for a moment.
  constexpr int kLooks = 100;
  for (int look = 1;; ++look) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return fail(Error::System(errno, "flock", path));
    pid_t holder = NamedHolder(fd.get());
    if ((holder != 0 && Alive(holder)) || look == kLooks) {
      return std::unexpected(
          LockError{Error(holder != 0 ? fmt::format("held by pid {}", holder) : "held by another process"), holder});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // Freshly opened, the descriptor writes from the start of the file.
  FileLock lock(std::move(fd));
  const std::string pid = fmt::format("{}\n", ::getpid());
  if (::ftruncate(lock.fd_.get(), 0) != 0) return fail(Error::System(errno, "ftruncate", path));
  if (auto written = WriteAll(lock.fd_.get(), pid, path); !written) return fail(written.error());
  return lock;
}

}  // namespace brinkvale
