/*
 * Dials real loopback sockets and checks the exact error text, since the wording is part of the
 * contract. The timing tests use a fixture whose listener leaves a connect pending, so that the
 * attempt ends only by timeout, cancellation or the context's deadline.
 */
#include "network/dial.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "testing/listener.h"

namespace brinkvale::network {
namespace {

using std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(DialTest, ConnectsByAddressOrName) {
  test::LoopbackListener listener;
  // localhost may resolve to ::1 first, where nothing listens; what matters
  // is that the name was looked up and 127.0.0.1 tried.
  for (const std::string& address : {listener.address(), "localhost:" + std::to_string(listener.port())}) {
    ErrorOr<UniqueFd> fd = Dial(Context(), address, 3s);
    ASSERT_TRUE(fd) << address << ": " << fd.error().message();
    // Accepting shows that the connection reached this listener.
    UniqueFd accepted(accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    EXPECT_TRUE(accepted) << address;
  }
}

TEST(DialTest, FailsWithTheReason) {
  std::string closed;
  {
    // The listener goes at the end of this block, leaving an address where nothing accepts
    // connections.
    test::LoopbackListener listener;
    closed = listener.address();
  }
  struct Case {
    std::string address, error;
  };
  for (const Case& c : std::vector<Case>{
           {"127.0.0.1", "address 127.0.0.1: missing port in address"},
           {"127.0.0.1:http", "address 127.0.0.1:http: invalid port"},
           {"127.0.0.1:70000", "address 127.0.0.1:70000: invalid port"},
           {"::1:53", "address ::1:53: too many colons in address"},
           {closed, "connect: connection refused"},
       }) {
    ErrorOr<UniqueFd> fd = Dial(Context(), c.address, 3s);
    ASSERT_FALSE(fd) << c.address;
    EXPECT_EQ(fd.error().message(), c.error);
  }
  // A bracketed v6 address is taken apart and tried.
  ErrorOr<UniqueFd> v6 = Dial(Context(), "[::1]:1", 3s);
  ASSERT_FALSE(v6);
  // Only the prefix is checked: it shows that parsing and lookup passed, whatever the reason the
  // connect failed.
  EXPECT_TRUE(v6.error().message().starts_with("connect: ")) << v6.error().message();
}

using DialFullBacklogTest = test::FullBacklogTest;

TEST_F(DialFullBacklogTest, GivesUpWhenItsTimeRunsOut) {
  auto start = steady_clock::now();
  ErrorOr<UniqueFd> fd = Dial(Context(), listener_.address(), 500ms);
  auto took = steady_clock::now() - start;

  ASSERT_FALSE(fd);
  EXPECT_EQ(fd.error().message(), "connect: i/o timeout");
  // Slightly under the 500 ms limit to allow for clock slack, yet high enough to catch giving up
  // early.
  EXPECT_GE(took, 450ms);
  EXPECT_LT(took, 10s);
}

TEST_F(DialFullBacklogTest, CancelledContextEndsTheAttemptAtOnce) {
  CancelScope scope;
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    scope.Cancel();
  });
  auto start = steady_clock::now();
  ErrorOr<UniqueFd> fd = Dial(scope.context(), listener_.address(), 3s);
  auto took = steady_clock::now() - start;
  // Joined before the assertions, because a failed ASSERT returns from the test and destroying a
  // joinable thread ends the process.
  canceller.join();

  ASSERT_FALSE(fd);
  EXPECT_EQ(fd.error().message(), "connect: context canceled");
  // Below the 3 s timeout, so a pass means the cancel at 100 ms ended the wait.
  EXPECT_LT(took, 2500ms);
}

// The context's 200 ms is the nearer of the two limits, and the error must name the context rather
// than the timeout.
TEST_F(DialFullBacklogTest, ContextDeadlineShortensTheWait) {
  auto start = steady_clock::now();
  ErrorOr<UniqueFd> fd = Dial(Context().WithTimeout(200ms), listener_.address(), 3s);
  ASSERT_FALSE(fd);
  EXPECT_EQ(fd.error().message(), "connect: context deadline exceeded");
  EXPECT_LT(steady_clock::now() - start, 2500ms);
}

}  // namespace
}  // namespace brinkvale::network
