// The install's steps in the order they run: the one place a step is listed.
// Each row gives the step's title and what it installs, and runs it; a
// step's number is its row's position, counting from 1 (the requirements
// step, which the check command also runs alone, is step 1). Adding a step
// adds its StepId here and its row in order.cc, in the same place.
#ifndef BRINKVALE_STEPS_ORDER_H_
#define BRINKVALE_STEPS_ORDER_H_

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/context.h"
#include "release/settings.h"
#include "steps/result.h"

namespace brinkvale::steps {

// In install order; kCount stays last. A row of kInstallOrder for each,
// at the StepId's own position (order.cc checks this as it compiles).
enum class StepId { kRequirements, kServer, kNode, kAgent, kNginx, kWeb, kCount };

inline constexpr size_t kStepCount = static_cast<size_t>(StepId::kCount);

struct OrderEntry {
  StepId Id;
  std::string_view Subject;    // the title after the number: "brinkvale-server install"
  std::string_view Component;  // what it installs, for the install's stop line; empty for the requirements
  // Builds the step with its defaults, downloading from origin, and runs it.
  Result (*Run)(const Context& ctx, const release::Origin& origin);
};

extern const std::array<OrderEntry, kStepCount> kInstallOrder;

// The row of the step (any StepId but kCount).
const OrderEntry& Entry(StepId id);

// The report title of the step: "Step <number>: <subject>".
std::string Title(StepId id);

}  // namespace brinkvale::steps

#endif  // BRINKVALE_STEPS_ORDER_H_
