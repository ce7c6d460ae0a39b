#include "cmd/report.h"

#include <gtest/gtest.h>

#include "base/console.h"
#include "cmd/report_internal.h"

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

}  // namespace
}  // namespace brinkvale::cmd
