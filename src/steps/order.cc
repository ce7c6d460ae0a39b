#include "steps/order.h"

#include <fmt/format.h>

#include "steps/component/members.h"
#include "steps/nginx/install.h"
#include "steps/system/requirements.h"
#include "steps/web/install.h"

namespace brinkvale::steps {
namespace {

// A component step, built as the install builds it when it runs, so that
// every step gets a new HTTP client of its own.
template <auto kNewInstallStep>
Result RunNew(const Context& ctx, const release::Origin& origin) {
  return kNewInstallStep(origin).Run(ctx);
}

// The check the install starts with: the machine, not a component.
Result RunRequirements(const Context& ctx, const release::Origin&) {
  return system::RequirementsStep{system::kDefaultNetworkAddress}.Run(ctx);
}

}  // namespace

constexpr std::array<OrderEntry, kStepCount> kInstallOrder = {{
    {StepId::kRequirements, "system requirements", "", &RunRequirements},
    {StepId::kServer, "brinkvale-server install", "brinkvale-server", &RunNew<&server::NewInstallStep>},
    {StepId::kNode, "brinkvale-node install", "brinkvale-node", &RunNew<&node::NewInstallStep>},
    {StepId::kAgent, "brinkvale-agent install", "brinkvale-agent", &RunNew<&agent::NewInstallStep>},
    {StepId::kNginx, "brinkvale-nginx install", "brinkvale-nginx", &RunNew<&nginx::NewInstallStep>},
    {StepId::kWeb, "brinkvale web install", "brinkvale web", &RunNew<&web::NewInstallStep>},
}};

namespace {

// A StepId without its row leaves a value-initialised row (id 0, no
// subject) at its position, which this refuses. The run is not compared
// with null here: the undefined-behaviour sanitizer makes that comparison
// no constant expression.
constexpr bool ListsEveryStepInPlace() {
  for (size_t i = 0; i < kInstallOrder.size(); ++i) {
    const OrderEntry& entry = kInstallOrder[i];
    if (entry.Id != static_cast<StepId>(i) || entry.Subject.empty()) return false;
  }
  return true;
}
static_assert(ListsEveryStepInPlace(), "kInstallOrder must hold one row for each StepId, at the StepId's position");

}  // namespace

const OrderEntry& Entry(StepId id) { return kInstallOrder[static_cast<size_t>(id)]; }

std::string Title(StepId id) { return fmt::format("Step {}: {}", static_cast<size_t>(id) + 1, Entry(id).Subject); }

}  // namespace brinkvale::steps
