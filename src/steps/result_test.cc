/*
 * Runs lists of checks through Passed, Skipped and Err together, and pins the error text built
 * from the title.
 */
#include "steps/result.h"

#include <gtest/gtest.h>

namespace brinkvale::steps {
namespace {

Check WithStatus(Status status) { return Check{"Name", status, "details"}; }

TEST(ResultTest, OutcomesForEveryShapeOfCheckList) {
  struct Case {
    std::vector<Status> statuses;
    bool passed;
    bool skipped;
  };
  // The empty list passes but is not skipped; one failure fails the list wherever it stands, first
  // or last.
  const Case cases[] = {
      {{}, true, false},
      {{StatusPassed, StatusPassed}, true, false},
      {{StatusSkipped, StatusSkipped}, true, true},
      {{StatusPassed, StatusSkipped}, true, false},
      {{StatusSkipped, StatusFailed}, false, false},
      {{StatusFailed, StatusPassed, StatusSkipped}, false, false},
      {{StatusPassed, StatusFailed}, false, false},
  };
  for (const Case& c : cases) {
    Result result{"Step 9: thing", {}};
    for (const auto& s : c.statuses) result.Checks.push_back(WithStatus(s));
    // Names the statuses in any failure below, since all the cases share these lines.
    SCOPED_TRACE(testing::PrintToString(c.statuses));
    EXPECT_EQ(result.Passed(), c.passed);
    EXPECT_EQ(result.Skipped(), c.skipped);
    auto err = result.Err();
    EXPECT_EQ(err.has_value(), !c.passed);
    if (err) {
      EXPECT_EQ(err->message(), "Step 9: thing failed");
      EXPECT_EQ(err->cause(), nullptr);
    }
  }
}

TEST(ResultTest, EmptyTitleGivesBareSuffix) {
  Result result{"", {WithStatus(StatusFailed)}};
  // Ends the test here if there is no error, as the next line dereferences it.
  ASSERT_TRUE(result.Err());
  EXPECT_EQ(result.Err()->message(), " failed");
}

}  // namespace
}  // namespace brinkvale::steps
