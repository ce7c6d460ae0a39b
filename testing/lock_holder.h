// A child process that holds a LockExclusive lock until the holder object
// goes (or Kill() ends it), for tests of what another process finds.
#ifndef BRINKVALE_TESTING_LOCK_HOLDER_H_
#define BRINKVALE_TESTING_LOCK_HOLDER_H_

#include <sys/types.h>

#include <string>

#include "base/files.h"

namespace brinkvale::test {

class LockHolder {
 public:
  // Forks a child that takes the lock on path; returns once it holds it
  // (a failure to take it fails the test, and pid() is then 0).
  explicit LockHolder(const std::string& path);
  // Kills the child, if it still runs, and reaps it.
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  pid_t pid() const { return pid_; }
  // Ends the child with SIGKILL, as an operator's kill -9 would, and reaps it.
  void Kill();

 private:
  pid_t pid_ = 0;
};

}  // namespace brinkvale::test

#endif  // BRINKVALE_TESTING_LOCK_HOLDER_H_
