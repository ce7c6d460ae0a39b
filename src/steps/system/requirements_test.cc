#include "steps/system/requirements.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/files.h"
#include "testing/listener.h"

namespace brinkvale::steps::system {
namespace {

using std::chrono::steady_clock;
using namespace std::chrono_literals;

using Listener = testing::LoopbackListener;

// Starts a non-blocking connect to port; true when it completed within the
// wait.
bool ConnectWithin(int port, std::chrono::milliseconds wait, UniqueFd& out) {
  out.Reset(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(out.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
  pollfd p{out.get(), POLLOUT, 0};
  return poll(&p, 1, static_cast<int>(wait.count())) == 1;
}

TEST(RequirementsStepTest, ReachableAddressPassesAndClosesTheConnection) {
  Listener listener;
  Result result = RequirementsStep{listener.address()}.Run(Context());

  EXPECT_EQ(result, (Result{"Step 1: system requirements",
                            {{"Linux", StatusPassed, "linux detected"},
                             {"Architecture", StatusPassed, "amd64"},
                             {"Network", StatusPassed, "reachable via " + listener.address()}}}));
  // The step already closed its end: the accepted socket reads end-of-file
  // at once, with nothing sent.
  UniqueFd accepted(accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  ASSERT_TRUE(accepted);
  pollfd p{accepted.get(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  char byte;
  EXPECT_EQ(read(accepted.get(), &byte, 1), 0);
}

TEST(RequirementsStepTest, RefusedAddressFailsAtOnceAfterTheOtherChecks) {
  std::string address;
  {
    Listener closed;
    address = closed.address();
  }
  auto start = steady_clock::now();
  Result result = RequirementsStep{address}.Run(Context());

  EXPECT_LT(steady_clock::now() - start, 2s);
  ASSERT_EQ(result.Checks.size(), 3u);
  EXPECT_EQ(result.Checks[0].Name, "Linux");
  EXPECT_EQ(result.Checks[1].Name, "Architecture");
  EXPECT_EQ(result.Checks[2],
            (Check{"Network", StatusFailed, "unable to reach " + address + ": connect: connection refused"}));
  EXPECT_EQ(result.Err()->message(), "Step 1: system requirements failed");
}

TEST(RequirementsStepTest, MalformedAddressesFailWithTheirReason) {
  struct Case {
    std::string address, details;
  };
  for (const Case& c : std::vector<Case>{
           {"127.0.0.1", "unable to reach 127.0.0.1: address 127.0.0.1: missing port in address"},
           {"127.0.0.1:http", "unable to reach 127.0.0.1:http: address 127.0.0.1:http: invalid port"},
           {"127.0.0.1:70000", "unable to reach 127.0.0.1:70000: address 127.0.0.1:70000: invalid port"},
           {"::1:53", "unable to reach ::1:53: address ::1:53: too many colons in address"},
       }) {
    EXPECT_EQ(RequirementsStep{c.address}.checkNetwork(Context()), (Check{"Network", StatusFailed, c.details}));
  }
}

TEST(RequirementsStepTest, HostNamesAndBracketedAddressesAreResolved) {
  Listener listener;
  std::string by_name = "localhost:" + std::to_string(listener.port());
  Check check = RequirementsStep{by_name}.checkNetwork(Context());
  // localhost may resolve to ::1 first, where nothing listens; what matters
  // is that the name was looked up and 127.0.0.1 tried.
  EXPECT_EQ(check, (Check{"Network", StatusPassed, "reachable via " + by_name}));

  Check v6 = RequirementsStep{"[::1]:1"}.checkNetwork(Context());
  EXPECT_EQ(v6.Status, StatusFailed);
  EXPECT_TRUE(v6.Details.starts_with("unable to reach [::1]:1: connect: ")) << v6.Details;
}

TEST(RequirementsStepTest, EmptyAddressMeansThePublicResolver) {
  EXPECT_EQ(RequirementsStep{}.WithDefaults().NetworkAddress, "1.1.1.1:53");
  EXPECT_EQ(RequirementsStep{"10.0.0.1:80"}.WithDefaults().NetworkAddress, "10.0.0.1:80");
}

// A listener whose accept queue is full drops new SYNs, so a connect hangs.
class FullBacklogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 16; ++i) {
      UniqueFd filler;
      bool connected = ConnectWithin(listener_.port(), 300ms, filler);
      fillers_.push_back(std::move(filler));
      if (!connected) return;
    }
    GTEST_SKIP() << "the accept queue never filled";
  }

  Listener listener_{0};
  std::vector<UniqueFd> fillers_;
};

TEST_F(FullBacklogTest, ConnectGivesUpAfterThreeSeconds) {
  auto start = steady_clock::now();
  Check check = RequirementsStep{listener_.address()}.checkNetwork(Context());
  auto took = steady_clock::now() - start;

  EXPECT_EQ(check,
            (Check{"Network", StatusFailed, "unable to reach " + listener_.address() + ": connect: i/o timeout"}));
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 15s);
}

TEST_F(FullBacklogTest, CancelledContextEndsTheAttemptAtOnce) {
  CancelScope scope;
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    scope.Cancel();
  });
  auto start = steady_clock::now();
  Check check = RequirementsStep{listener_.address()}.checkNetwork(scope.context());
  auto took = steady_clock::now() - start;
  canceller.join();

  EXPECT_EQ(check,
            (Check{"Network", StatusFailed, "unable to reach " + listener_.address() + ": connect: context canceled"}));
  EXPECT_LT(took, 2500ms);
}

TEST_F(FullBacklogTest, ContextDeadlineShortensTheWait) {
  auto start = steady_clock::now();
  Check check = RequirementsStep{listener_.address()}.checkNetwork(Context().WithTimeout(200ms));
  EXPECT_EQ(check.Details, "unable to reach " + listener_.address() + ": connect: context deadline exceeded");
  EXPECT_LT(steady_clock::now() - start, 2500ms);
}

}  // namespace
}  // namespace brinkvale::steps::system
