// Sets (or unsets) an environment variable for a scope and restores the old
// value (or its absence) afterwards.
#ifndef BRINKVALE_TESTING_SCOPED_SETENV_H_
#define BRINKVALE_TESTING_SCOPED_SETENV_H_

#include <cstdlib>
#include <optional>
#include <string>

namespace brinkvale::testing {

class ScopedSetenv {
 public:
  // A value of nullopt unsets the variable for the scope.
  ScopedSetenv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~ScopedSetenv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedSetenv(const ScopedSetenv&) = delete;
  ScopedSetenv& operator=(const ScopedSetenv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace brinkvale::testing

#endif  // BRINKVALE_TESTING_SCOPED_SETENV_H_
