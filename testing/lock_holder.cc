/*
 * Forks a child that takes the lock, reports over a pipe and then sleeps; the constructor waits
 * for that report, so the lock is held when it returns without a failure.
 */
#include "testing/lock_holder.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/file_lock.h"

namespace brinkvale::test {

LockHolder::LockHolder(const std::string& path) {
  int fds[2];
  if (::pipe(fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return;
  }
  if (pid == 0) {
    read_end.Reset();
    auto lock = LockExclusive(path);
    const std::string said = lock ? "locked" : lock.error().Error.message();
    // The parent takes a short or failed write as a failure to lock.
    if (::write(write_end.get(), said.data(), said.size()) < 0) ::_exit(1);
    write_end.Reset();
    // Held until killed.
    while (true) ::pause();
  }
  pid_ = pid;
  // The read below sees end of file only once every write end is closed, the parent's copy
  // included.
  write_end.Reset();
  std::string said;
  char buffer[256];
  for (ssize_t n; (n = ::read(read_end.get(), buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(n));
  if (said != "locked") {
    ADD_FAILURE() << "the holder could not take " << path << ": " << said;
    Kill();
  }
}

LockHolder::~LockHolder() { Kill(); }

void LockHolder::Kill() {
  // kill with pid 0 would signal the caller's whole process group.
  if (pid_ == 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = 0;
}

}  // namespace brinkvale::test
