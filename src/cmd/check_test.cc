/*
 * Runs the check handler twice against one loopback address, first with a listener and then
 * without, and compares the whole output, colour codes included.
 */
#include "cmd/check.h"

#include <gtest/gtest.h>

#include "base/console.h"
#include "cmd/check_internal.h"
#include "steps/order.h"
#include "testing/listener.h"

namespace brinkvale::cmd {
namespace {

// The check handler against loopback addresses; the real address is
// covered end to end in a sandbox.
TEST(CheckHandlerTest, ReportsReadinessOrTheFailedRequirement) {
  test::LoopbackListener listener;
  // A copy taken while the listener is open, as the second run needs the same address after it has
  // closed.
  std::string open = listener.address();
  // The part both runs print alike; it expects Linux on amd64.
  const std::string heading =
      "\033[1mChecking brinkvale installer environment\033[0m\n\n"
      "\033[1m" +
      steps::Title(steps::StepId::kRequirements) +
      "\033[0m\n"
      "  Linux            \033[36mPASS\033[0m linux detected\n"
      "  Architecture     \033[36mPASS\033[0m amd64\n";

  StringWriter out;
  ScopedStdoutRedirect redirect(out);
  ASSERT_TRUE(RunCheckWith(Context(), steps::system::RequirementsStep{open}));
  EXPECT_EQ(out.text(), heading + "  Network          \033[36mPASS\033[0m reachable via " + open +
                            "\n\n\033[36mReady for installer steps.\033[0m\n");

  // With nobody listening on the port the connection is refused, which turns only the network line
  // to FAIL. Clearing the text keeps the first report out of the second comparison.
  listener.Close();
  out.clear();
  auto failed = RunCheckWith(Context(), steps::system::RequirementsStep{open});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), steps::Title(steps::StepId::kRequirements) + " failed");
  EXPECT_EQ(out.text(), heading + "  Network          \033[31mFAIL\033[0m unable to reach " + open +
                            ": connect: connection refused\n\n"
                            "Fix the failed requirement before running install.\n");
}

}  // namespace
}  // namespace brinkvale::cmd
