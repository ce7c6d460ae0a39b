/*
 * Keeps one writer for each standard descriptor, plus a pointer that decides where Stdout() sends
 * its text. A redirect swaps only that pointer, while StandardStreamGone reads the failure flags
 * of the two descriptor writers themselves.
 */
#include "base/console.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace brinkvale {
namespace {

FdWriter standard_output(STDOUT_FILENO);
FdWriter standard_error(STDERR_FILENO);
Writer* current_stdout = &standard_output;

}  // namespace

void FdWriter::Write(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0) {
      // Interrupted before any byte went out, so the same text is tried again.
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) failed_ = true;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

Writer& Stdout() { return *current_stdout; }
Writer& Stderr() { return standard_error; }

bool StandardStreamGone(int fd) {
  if (fd != STDOUT_FILENO && fd != STDERR_FILENO) return false;
  const FdWriter& self = fd == STDOUT_FILENO ? standard_output : standard_error;
  const FdWriter& other = fd == STDOUT_FILENO ? standard_error : standard_output;
  if (self.failed()) return true;
  if (!other.failed()) return false;
  struct stat a, b;
  // Two descriptors are one open file when device and inode both match; a failed fstat counts as
  // different.
  return ::fstat(STDOUT_FILENO, &a) == 0 && ::fstat(STDERR_FILENO, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

ScopedStdoutRedirect::ScopedStdoutRedirect(Writer& to) : previous_(current_stdout) { current_stdout = &to; }

ScopedStdoutRedirect::~ScopedStdoutRedirect() { current_stdout = previous_; }

}  // namespace brinkvale
