#include "base/error.h"

#include <signal.h>

#include <gtest/gtest.h>

namespace brinkvale {
namespace {

TEST(SignalNameTest, EveryLinuxSignalHasAName) {
  EXPECT_EQ(SignalName(SIGXFSZ), "file size limit exceeded");
  EXPECT_EQ(SignalName(SIGSYS), "bad system call");
  EXPECT_EQ(SignalName(32), "real-time signal 32");
  EXPECT_EQ(SignalName(SIGRTMAX), "real-time signal 64");
  for (int signo = 1; signo <= 64; ++signo) {
    EXPECT_FALSE(SignalName(signo).starts_with("signal ")) << signo;
  }
  EXPECT_EQ(SignalName(65), "signal 65");
}

}  // namespace
}  // namespace brinkvale
