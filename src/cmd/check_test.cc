#include "cmd/check.h"

#include <gtest/gtest.h>

#include "base/console.h"
#include "cmd/check_internal.h"
#include "testing/listener.h"

namespace brinkvale::cmd {
namespace {

TEST(FormatStatusTest, LabelsNamedStatusesAndShowsOthersUnstyled) {
  struct Case {
    std::string status, label;
  };
  for (const Case& c : std::vector<Case>{{"failed", "\033[31mFAIL\033[0m"},
                                         {"passed", "\033[36mPASS\033[0m"},
                                         {"skipped", "\033[36mSKIP\033[0m"},
                                         {"Passed", "Passed"},
                                         {"failed ", "failed "},
                                         {"", ""}}) {
    EXPECT_EQ(formatStatus(steps::Status(c.status)), c.label) << c.status;
  }
}

TEST(PrintStepResultTest, PadsNamesAndUnstyledLabelsButNotStyledOnes) {
  StringWriter out;
  ScopedStdoutRedirect redirect(out);
  printStepResult({"Step 9: sample",
                   {{"Linux", steps::StatusPassed, "linux detected"},
                    {"Download", steps::StatusFailed, "unable to fetch"},
                    {"Present", steps::StatusSkipped, ""},
                    {"A name longer than sixteen", steps::Status("odd"), "moves right"},
                    {"Long status", steps::Status("much too long"), "x"},
                    // Every character counts one, wide or not, and so does a
                    // byte that is not UTF-8.
                    {"\xe5\x90\x8d\xe5\x89\x8d", steps::Status("\xe4\xbf\x9d\xff"), "wide"}}});
  EXPECT_EQ(out.text(),
            "\033[1mStep 9: sample\033[0m\n"
            "  Linux            \033[36mPASS\033[0m linux detected\n"
            "  Download         \033[31mFAIL\033[0m unable to fetch\n"
            "  Present          \033[36mSKIP\033[0m \n"
            "  A name longer than sixteen odd      moves right\n"
            "  Long status      much too long x\n"
            "  \xe5\x90\x8d\xe5\x89\x8d               \xe4\xbf\x9d\xff       wide\n");
}

TEST(PrintStepResultTest, TitleOnlyForAResultWithoutChecks) {
  StringWriter out;
  ScopedStdoutRedirect redirect(out);
  printStepResult({"Empty", {}});
  EXPECT_EQ(out.text(), "\033[1mEmpty\033[0m\n");
}

// The check handler against loopback addresses; the real address is
// covered end to end in a sandbox.
TEST(CheckHandlerTest, ReportsReadinessOrTheFailedRequirement) {
  testing::LoopbackListener listener;
  std::string open = listener.address();
  const std::string heading =
      "\033[1mChecking brinkvale installer environment\033[0m\n\n"
      "\033[1mStep 1: system requirements\033[0m\n"
      "  Linux            \033[36mPASS\033[0m linux detected\n"
      "  Architecture     \033[36mPASS\033[0m amd64\n";

  StringWriter out;
  ScopedStdoutRedirect redirect(out);
  ASSERT_TRUE(RunCheckWith(Context(), steps::system::RequirementsStep{open}));
  EXPECT_EQ(out.text(), heading + "  Network          \033[36mPASS\033[0m reachable via " + open +
                            "\n\n\033[36mReady for installer steps.\033[0m\n");

  listener.Close();
  out.clear();
  auto failed = RunCheckWith(Context(), steps::system::RequirementsStep{open});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Step 1: system requirements failed");
  EXPECT_EQ(out.text(), heading + "  Network          \033[31mFAIL\033[0m unable to reach " + open +
                            ": connect: connection refused\n\n"
                            "Fix the failed requirement before running install.\n");
}

}  // namespace
}  // namespace brinkvale::cmd
