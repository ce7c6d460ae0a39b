#include "steps/order.h"

#include <utility>

#include <fmt/format.h>

namespace brinkvale::steps {
namespace {

constexpr bool ListsEveryStepOnce() {
  for (StepId id :
       {StepId::kRequirements, StepId::kServer, StepId::kNode, StepId::kAgent, StepId::kNginx, StepId::kWeb}) {
    int count = 0;
    for (const OrderEntry& entry : kInstallOrder) count += entry.id == id ? 1 : 0;
    if (count != 1) return false;
  }
  return true;
}
static_assert(ListsEveryStepOnce(), "kInstallOrder must list every StepId once");

}  // namespace

std::string Title(StepId id) {
  for (size_t i = 0; i < kInstallOrder.size(); ++i) {
    if (kInstallOrder[i].id == id) return fmt::format("Step {}: {}", i + 1, kInstallOrder[i].subject);
  }
  std::unreachable();  // the table lists every StepId (checked above)
}

}  // namespace brinkvale::steps
