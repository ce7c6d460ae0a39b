/*
 * Pins the exact texts that errors and signals produce, and checks that a wrapped error's kind and
 * code can still be found. The expected errno texts are those of the C library in its default
 * locale.
 */
#include "base/error.h"
#include "base/error_internal.h"

#include <signal.h>

#include <cerrno>

#include <gtest/gtest.h>

namespace brinkvale {
namespace {

TEST(ErrorTest, WrapKeepsCauseReachable) {
  // Two layers deep, so Find has to pass both plain wrappers to reach the exit status.
  Error e = Error::Wrap("unable to install nginx build dependencies with apt-get",
                        Error::Wrap("apt-get failed", Error::ExitStatus(100)));
  EXPECT_EQ(e.message(), "unable to install nginx build dependencies with apt-get: apt-get failed: exit status 100");
  ASSERT_NE(e.Find(Error::Kind::kExitStatus), nullptr);
  EXPECT_EQ(e.Find(Error::Kind::kExitStatus)->code(), 100);
  EXPECT_EQ(Error::Signal(9).message(), "signal: killed");
  EXPECT_EQ(Error::System(ENOENT, "open", "/x").message(), "open /x: no such file or directory");
}

TEST(ErrorTest, SystemErrorShowsAPathEscapedAndKeepsTheErrno) {
  Error e =
      Error::Wrap("unable to create directory", Error::System(ENAMETOOLONG, "mkdir", "/t/\x1b]0;x\a\xe2\x80\xae"));
  EXPECT_EQ(e.message(), "unable to create directory: mkdir /t/\\x1b]0;x\\a\\u202e: file name too long");
  ASSERT_NE(e.Find(Error::Kind::kSystem), nullptr);
  EXPECT_EQ(e.Find(Error::Kind::kSystem)->code(), ENAMETOOLONG);
}

TEST(SignalNameTest, EveryLinuxSignalHasAName) {
  EXPECT_EQ(SignalName(SIGXFSZ), "file size limit exceeded");
  EXPECT_EQ(SignalName(SIGSYS), "bad system call");
  EXPECT_EQ(SignalName(32), "real-time signal 32");
  EXPECT_EQ(SignalName(SIGRTMAX), "real-time signal 64");
  for (int signo = 1; signo <= 64; ++signo) {
    // Only the fallback text begins with "signal "; real-time names begin with "real-time", so
    // they pass.
    EXPECT_FALSE(SignalName(signo).starts_with("signal ")) << signo;
  }
  EXPECT_EQ(SignalName(65), "signal 65");
}

}  // namespace
}  // namespace brinkvale
