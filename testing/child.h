// Runs a piece of a test in a forked child, so that what it changes in its
// process (limits, filters) and its peak memory are its own.
#ifndef BRINKVALE_TESTING_CHILD_H_
#define BRINKVALE_TESTING_CHILD_H_

#include <functional>
#include <string>

namespace brinkvale::test {

struct ChildRun {
  std::string text;   // what body returned, or "child: ..." when it could not run
  long peak_kib = 0;  // the child's peak resident memory; 0 when run in this process
};

// The address sanitizer keeps up to 256 MiB of freed memory in quarantine,
// so a child's peak memory tells nothing in its build.
#ifdef __SANITIZE_ADDRESS__
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// Why a body runs in a child.
enum class Apart {
  // What it changes in its process (a seccomp filter) must end with it.
  kAlways,
  // Only for its peak memory. A sanitized build has none worth measuring, and
  // there a child forked while another thread (a test server's) holds one of
  // the sanitizer's locks waits for that lock for ever, as its runtime takes
  // none around fork; so in that build the body runs in this process.
  kForPeakMemory,
};

// Runs body in a child and returns what it returned. A child that has not
// ended after five minutes is killed: "child: timed out after 300 s".
ChildRun RunInChild(const std::function<std::string()>& body, Apart apart = Apart::kAlways);

}  // namespace brinkvale::test

#endif  // BRINKVALE_TESTING_CHILD_H_
