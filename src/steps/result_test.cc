#include "steps/result.h"

#include <gtest/gtest.h>

namespace brinkvale::steps {
namespace {

Check WithStatus(std::string status) { return Check{"Name", Status(std::move(status)), "details"}; }

TEST(ResultTest, OutcomesForEveryShapeOfCheckList) {
  struct Case {
    std::vector<std::string> statuses;
    bool passed;
    bool skipped;
  };
  const Case cases[] = {
      {{}, true, false},
      {{"passed", "passed"}, true, false},
      {{"skipped", "skipped"}, true, true},
      {{"passed", "skipped"}, true, false},
      {{"skipped", "failed"}, false, false},
      {{"failed", "passed", "skipped"}, false, false},
      {{"passed", "failed"}, false, false},
      {{"Passed"}, false, false},
      {{"SKIPPED"}, false, false},
      {{"skipped "}, false, false},
      {{"unknown", "skipped"}, false, false},
  };
  for (const Case& c : cases) {
    Result result{"Step 9: thing", {}};
    for (const auto& s : c.statuses) result.Checks.push_back(WithStatus(s));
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
  Result result{"", {WithStatus("failed")}};
  ASSERT_TRUE(result.Err());
  EXPECT_EQ(result.Err()->message(), " failed");
}

}  // namespace
}  // namespace brinkvale::steps
