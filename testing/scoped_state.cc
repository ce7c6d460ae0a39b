/*
 * Guards that change one piece of process-wide state in the constructor and put it back in the
 * destructor. Each restores what it found itself, so guards of the same state must end in reverse
 * order of their creation. The working-directory and signal guards report a failed change with
 * ADD_FAILURE, which lets the test run on.
 */
#include "testing/scoped_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace brinkvale::test {

ScopedSetenv::ScopedSetenv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  // Copied before the change, because setenv and unsetenv may invalidate getenv's pointer. A
  // variable set to "" still counts as present.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedSetenv::~ScopedSetenv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedUmask::ScopedUmask(mode_t mask) : old_(::umask(mask)) {}

ScopedUmask::~ScopedUmask() { ::umask(old_); }

// Opened before chdir, while "." is still the old directory; fchdir later returns through the
// descriptor without looking up a path.
ScopedChdir::ScopedChdir(const std::string& dir) : old_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (!old_) ADD_FAILURE() << "open .: " << std::strerror(errno);
  if (::chdir(dir.c_str()) != 0) ADD_FAILURE() << "chdir " << dir << ": " << std::strerror(errno);
}

ScopedChdir::~ScopedChdir() {
  if (old_ && ::fchdir(old_.get()) != 0) ADD_FAILURE() << "fchdir back: " << std::strerror(errno);
}

ScopedIgnoredSignal::ScopedIgnoredSignal(int signal) : signal_(signal) {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  // Remembers whether old_ was filled in; otherwise the destructor would install a zeroed action
  // after a failure.
  changed_ = ::sigaction(signal_, &ignore, &old_) == 0;
  if (!changed_) ADD_FAILURE() << "sigaction " << signal_ << ": " << std::strerror(errno);
}

ScopedIgnoredSignal::~ScopedIgnoredSignal() {
  if (changed_) ::sigaction(signal_, &old_, nullptr);
}

}  // namespace brinkvale::test
