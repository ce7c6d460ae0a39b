/*
 * Fills closed standard descriptors, then adjusts two signal dispositions, recording a changed
 * SIGPIPE in a file-level set that SignalsChangedAtStart returns by reference.
 */
#include "base/process_boundary.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace brinkvale {
namespace {

sigset_t MakeEmptySet() {
  sigset_t set;
  sigemptyset(&set);
  return set;
}

sigset_t changed_at_start = MakeEmptySet();

void SetDisposition(int signo, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(signo, &action, nullptr);
}

}  // namespace

void PrepareProcessBoundary() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor is this one. Without /dev/null (a bare
    // root) the descriptor stays closed.
    int null_fd = ::open("/dev/null", O_RDWR);
    // Lower descriptors are already open by now, so open normally returns fd itself, which must
    // then stay open.
    if (null_fd >= 0 && null_fd != fd) {
      ::dup2(null_fd, fd);
      ::close(null_fd);
    }
  }

  SetDisposition(SIGCHLD, SIG_DFL);

  struct sigaction pipe = {};
  // A second call finds SIGPIPE ignored and skips this, so the set still holds what the first call
  // recorded.
  if (::sigaction(SIGPIPE, nullptr, &pipe) == 0 && pipe.sa_handler != SIG_IGN) {
    SetDisposition(SIGPIPE, SIG_IGN);
    sigaddset(&changed_at_start, SIGPIPE);
  }
}

const sigset_t& SignalsChangedAtStart() { return changed_at_start; }

}  // namespace brinkvale
