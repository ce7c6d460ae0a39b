#include "base/console.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "base/files.h"
#include "testing/scoped_state.h"

namespace brinkvale {
namespace {

// A write that fails is remembered (commands started later get /dev/null
// in its place); a full non-blocking pipe only loses text.
TEST(FdWriterTest, AFailedWriteIsRemembered) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  FdWriter writer(write_end.get());
  writer.Write(std::string(4 << 20, 'x'));
  EXPECT_FALSE(writer.failed());

  // SIGPIPE ignored, as the installer ignores it.
  test::ScopedIgnoredSignal ignore_sigpipe(SIGPIPE);
  read_end.Reset();
  writer.Write("nobody reads this\n");
  EXPECT_TRUE(writer.failed());
}

}  // namespace
}  // namespace brinkvale
