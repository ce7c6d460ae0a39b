/*
 * Tests the readiness step against loopback listeners: one that is reachable, one already closed
 * and one whose connection attempt stays unanswered. Between them they fix the report's exact
 * wording, the closing of the connection and the time limit. The expected passes hold only for a
 * build on x86-64 Linux.
 */
#include "steps/system/requirements.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "base/files.h"
#include "steps/order.h"
#include "testing/listener.h"

namespace brinkvale::steps::system {
namespace {

using std::chrono::steady_clock;
using namespace std::chrono_literals;

using Listener = test::LoopbackListener;

TEST(RequirementsStepTest, ReachableAddressPassesAndClosesTheConnection) {
  // Nothing needs to accept while Run connects, because the kernel completes the handshake for a
  // listening socket; the test accepts afterwards.
  Listener listener;
  Result result = RequirementsStep{listener.address()}.Run(Context());

  EXPECT_EQ(result, (Result{Title(StepId::kRequirements),
                            {{"Linux", StatusPassed, "linux detected"},
                             {"Architecture", StatusPassed, "amd64"},
                             {"Network", StatusPassed, "reachable via " + listener.address()}}}));
  // The step already closed its end: the accepted socket reads end-of-file
  // at once, with nothing sent.
  UniqueFd accepted(accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  ASSERT_TRUE(accepted);
  // Waits up to 5 s for the close to arrive. A read of 0 then means end-of-file, whereas data
  // would give 1 and an error -1.
  pollfd p{accepted.get(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  char byte;
  EXPECT_EQ(read(accepted.get(), &byte, 1), 0);
}

TEST(RequirementsStepTest, RefusedAddressFailsAtOnceAfterTheOtherChecks) {
  std::string address;
  {
    // Leaving the scope closes the listener, so its address is valid but refuses connections.
    Listener closed;
    address = closed.address();
  }
  auto start = steady_clock::now();
  Result result = RequirementsStep{address}.Run(Context());

  // Below the 3 s connect limit, so a refusal that was waited out would fail here.
  EXPECT_LT(steady_clock::now() - start, 2s);
  ASSERT_EQ(result.Checks.size(), 3u);
  EXPECT_EQ(result.Checks[0].Name, "Linux");
  EXPECT_EQ(result.Checks[1].Name, "Architecture");
  EXPECT_EQ(result.Checks[2],
            (Check{"Network", StatusFailed, "unable to reach " + address + ": connect: connection refused"}));
  EXPECT_EQ(result.Err()->message(), Title(StepId::kRequirements) + " failed");
}

TEST(RequirementsStepTest, EmptyAddressMeansThePublicResolver) {
  EXPECT_EQ(RequirementsStep{}.networkAddress(), "1.1.1.1:53");
  EXPECT_EQ(RequirementsStep{"10.0.0.1:80"}.networkAddress(), "10.0.0.1:80");
}

using RequirementsFullBacklogTest = test::FullBacklogTest;

TEST_F(RequirementsFullBacklogTest, ConnectGivesUpAfterThreeSeconds) {
  auto start = steady_clock::now();
  Check check = RequirementsStep{listener_.address()}.checkNetwork(Context());
  auto took = steady_clock::now() - start;

  EXPECT_EQ(check,
            (Check{"Network", StatusFailed, "unable to reach " + listener_.address() + ": connect: i/o timeout"}));
  // The lower bound shows that the 3 s limit ended the attempt, with 100 ms of tolerance; the
  // upper one leaves room for a slow machine.
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 15s);
}

}  // namespace
}  // namespace brinkvale::steps::system
