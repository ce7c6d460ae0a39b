/*
 * Covers the three ways a context can stand: without an end, past its deadline, and cancelled
 * through a parent scope. The cancellation test uses a second thread so that poll really waits on
 * the child's descriptor.
 */
#include "base/context.h"

#include <poll.h>

#include <thread>

#include <gtest/gtest.h>

namespace brinkvale {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, BackgroundNeverEnds) {
  Context ctx;
  EXPECT_FALSE(ctx.Err());
  EXPECT_FALSE(ctx.Remaining());
  EXPECT_EQ(ctx.CancelFd(), -1);
}

TEST(ContextTest, DeadlineEndsWithDeadlineExceeded) {
  // A negative timeout puts the deadline in the past, so no sleep is needed.
  Context ctx = Context().WithTimeout(-1ms);
  ASSERT_TRUE(ctx.Err());
  EXPECT_EQ(ctx.Err()->message(), "context deadline exceeded");
  EXPECT_TRUE(ctx.Err()->Is(Error::Kind::kDeadlineExceeded));
  Context later = ctx.WithTimeout(1h);  // a child never outlives its parent
  EXPECT_TRUE(later.Err());
}

TEST(ContextTest, CancelWakesPollersAndPropagatesToChildren) {
  CancelScope parent;
  CancelScope child(parent.context().WithTimeout(1h));
  EXPECT_FALSE(child.context().Err());
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    parent.Cancel();
  });
  // The child has its own eventfd; it becomes readable only because cancelling the parent reaches
  // the child.
  pollfd pfd{child.context().CancelFd(), POLLIN, 0};
  EXPECT_EQ(poll(&pfd, 1, 5000), 1);
  canceller.join();
  ASSERT_TRUE(child.context().Err());
  EXPECT_EQ(child.context().Err()->message(), "context canceled");
  CancelScope late(parent.context());  // child of an already-cancelled context
  EXPECT_TRUE(late.context().Err());
}

}  // namespace
}  // namespace brinkvale
