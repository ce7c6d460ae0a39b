/*
 * Compares the exact bytes printStepResult writes, colour codes included, with standard output
 * redirected to a string.
 */
#include "cmd/report.h"

#include <gtest/gtest.h>

#include "base/console.h"

namespace brinkvale::cmd {
namespace {

TEST(PrintStepResultTest, PadsNamesButNotStyledLabels) {
  StringWriter out;
  ScopedStdoutRedirect redirect(out);
  printStepResult({"Step 9: sample",
                   {{"Linux", steps::StatusPassed, "linux detected"},
                    {"Download", steps::StatusFailed, "unable to fetch"},
                    {"Present", steps::StatusSkipped, ""},
                    {"A name longer than sixteen", steps::StatusPassed, "moves right"},
                    // Every character counts one, wide or not, and so does a
                    // byte that is not UTF-8.
                    {"\xe5\x90\x8d\xe5\x89\x8d\xff", steps::StatusSkipped, "wide"}}});
  // "Linux" gets 11 spaces to reach 16 and one separator, so 12. A styled label is 13 characters
  // with its codes, above the width of 8, so it gets the separator alone. The last name counts as
  // 3 characters, two wide ones and a stray byte, so 13 spaces and the separator follow. Empty
  // details leave a trailing space.
  EXPECT_EQ(out.text(),
            "\033[1mStep 9: sample\033[0m\n"
            "  Linux            \033[36mPASS\033[0m linux detected\n"
            "  Download         \033[31mFAIL\033[0m unable to fetch\n"
            "  Present          \033[36mSKIP\033[0m \n"
            "  A name longer than sixteen \033[36mPASS\033[0m moves right\n"
            "  \xe5\x90\x8d\xe5\x89\x8d\xff              \033[36mSKIP\033[0m wide\n");
}

// The title line is printed even when there are no checks to list under it.
TEST(PrintStepResultTest, TitleOnlyForAResultWithoutChecks) {
  StringWriter out;
  ScopedStdoutRedirect redirect(out);
  printStepResult({"Empty", {}});
  EXPECT_EQ(out.text(), "\033[1mEmpty\033[0m\n");
}

}  // namespace
}  // namespace brinkvale::cmd
