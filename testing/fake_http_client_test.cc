#include "testing/fake_http_client.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace brinkvale::test {
namespace {

// The one-request-at-a-time rule of http::Client, kept by the fake so that
// code interleaving two bodies fails its fake-based tests as it would fail
// for real.
TEST(FakeClientTest, AReadAfterANewerGetFailsTheTest) {
  FakeClient client;
  FakeReply reply;
  reply.body = "body";
  client.Set("https://x/a", reply);
  FakeReply down;
  down.get_error = Error("connection refused");
  client.Set("https://x/down", down);

  auto first = client.Get(Context(), "https://x/a");
  ASSERT_TRUE(first);
  ASSERT_FALSE(client.Get(Context(), "https://x/down"));  // a failed Get closes it too
  char buf[16];
  ErrorOr<size_t> stale = 0;
  EXPECT_NONFATAL_FAILURE(stale = (*first)->Read(buf), "read on a closed response body");
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message(), "read on a closed response body");

  auto latest = client.Get(Context(), "https://x/a");
  ASSERT_TRUE(latest);
  auto read = (*latest)->Read(buf);
  ASSERT_TRUE(read);
  EXPECT_EQ(std::string(buf, *read), "body");
}

}  // namespace
}  // namespace brinkvale::test
