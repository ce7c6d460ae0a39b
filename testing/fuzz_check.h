// The fuzz targets' check of an invariant: when cond does not hold, prints
// the condition and a message formatted as fmt::format does, then stops the
// process, so libFuzzer keeps the input as a finding.
#ifndef BRINKVALE_TESTING_FUZZ_CHECK_H_
#define BRINKVALE_TESTING_FUZZ_CHECK_H_

#include <cstdio>

#include <fmt/format.h>

#define FUZZ_CHECK(cond, ...)                                                             \
  do {                                                                                    \
    if (!(cond)) {                                                                        \
      fmt::print(stderr, "fuzz check failed: {}: {}\n", #cond, fmt::format(__VA_ARGS__)); \
      std::fflush(stderr);                                                                \
      __builtin_trap();                                                                   \
    }                                                                                     \
  } while (0)

#endif  // BRINKVALE_TESTING_FUZZ_CHECK_H_
