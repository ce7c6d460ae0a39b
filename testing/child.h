// Runs a piece of a test in a forked child, so that what it changes in its
// process (limits, filters) and its peak memory are its own.
#ifndef BRINKVALE_TESTING_CHILD_H_
#define BRINKVALE_TESTING_CHILD_H_

#include <functional>
#include <string>

namespace brinkvale::test {

struct ChildRun {
  std::string text;   // what body returned, or "child: ..." when it could not run
  long peak_kib = 0;  // the child's peak resident memory
};

ChildRun RunInChild(const std::function<std::string()>& body);

// The address sanitizer keeps up to 256 MiB of freed memory in quarantine,
// so a child's peak memory tells nothing in its build.
#ifdef __SANITIZE_ADDRESS__
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace brinkvale::test

#endif  // BRINKVALE_TESTING_CHILD_H_
