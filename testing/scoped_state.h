// Process state a test changes for a scope: an environment variable, the
// umask, the working directory, a signal's disposition. Each object puts
// back what it found when the scope ends, however it ends (an ASSERT that
// returns early included).
#ifndef BRINKVALE_TESTING_SCOPED_STATE_H_
#define BRINKVALE_TESTING_SCOPED_STATE_H_

#include <signal.h>
#include <sys/types.h>

#include <optional>
#include <string>

#include "base/files.h"

namespace brinkvale::test {

// Sets (or unsets) an environment variable; afterwards the old value, or its
// absence, is back.
class ScopedSetenv {
 public:
  // A value of nullopt unsets the variable for the scope.
  ScopedSetenv(std::string name, const std::optional<std::string>& value);
  ~ScopedSetenv();
  ScopedSetenv(const ScopedSetenv&) = delete;
  ScopedSetenv& operator=(const ScopedSetenv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Sets the umask; afterwards the old one is back.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask);
  ~ScopedUmask();
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// Enters dir (a failure to enter it fails the test); afterwards the old
// working directory is back, even if it was renamed meanwhile.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& dir);
  ~ScopedChdir();
  ScopedChdir(const ScopedChdir&) = delete;
  ScopedChdir& operator=(const ScopedChdir&) = delete;

 private:
  UniqueFd old_;
};

// Ignores signal (a failure to do so fails the test); afterwards its old
// disposition is back.
class ScopedIgnoredSignal {
 public:
  explicit ScopedIgnoredSignal(int signal);
  ~ScopedIgnoredSignal();
  ScopedIgnoredSignal(const ScopedIgnoredSignal&) = delete;
  ScopedIgnoredSignal& operator=(const ScopedIgnoredSignal&) = delete;

 private:
  int signal_;
  bool changed_ = false;
  struct sigaction old_ = {};
};

}  // namespace brinkvale::test

#endif  // BRINKVALE_TESTING_SCOPED_STATE_H_
