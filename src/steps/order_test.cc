#include "steps/order.h"

#include <gtest/gtest.h>

#include <string>

namespace brinkvale::steps {
namespace {

TEST(OrderTest, TitlesNumberTheStepsInTheirOrder) {
  const struct {
    StepId id;
    std::string title;
  } cases[] = {
      {StepId::kRequirements, "Step 1: system requirements"}, {StepId::kServer, "Step 2: brinkvale-server install"},
      {StepId::kNode, "Step 3: brinkvale-node install"},      {StepId::kAgent, "Step 4: brinkvale-agent install"},
      {StepId::kNginx, "Step 5: brinkvale-nginx install"},    {StepId::kWeb, "Step 6: brinkvale web install"},
  };
  ASSERT_EQ(std::size(cases), kInstallOrder.size());
  for (const auto& c : cases) EXPECT_EQ(Title(c.id), c.title);
}

}  // namespace
}  // namespace brinkvale::steps
