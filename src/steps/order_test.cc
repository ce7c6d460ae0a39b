#include "steps/order.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include <fmt/format.h>

namespace brinkvale::steps {
namespace {

// The requirements step is step 1, as the check command prints it; every
// other step is numbered by its row, each title once.
TEST(OrderTest, TitlesNumberTheStepsInTheirOrder) {
  EXPECT_EQ(Title(StepId::kRequirements), "Step 1: system requirements");
  std::set<std::string> titles;
  for (size_t i = 0; i < kInstallOrder.size(); ++i) {
    const std::string title = Title(kInstallOrder[i].Id);
    EXPECT_TRUE(title.starts_with(fmt::format("Step {}: ", i + 1))) << title;
    EXPECT_TRUE(titles.insert(title).second) << title;
  }
  EXPECT_EQ(titles.size(), kStepCount);
}

}  // namespace
}  // namespace brinkvale::steps
