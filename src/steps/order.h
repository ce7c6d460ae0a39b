// The install's steps in the order they run, each with what its report's
// title names: the one place a step's number and title are written. A
// step's number is its position here, counting from 1 (the requirements
// step, which the check command also runs alone, is step 1).
#ifndef BRINKVALE_STEPS_ORDER_H_
#define BRINKVALE_STEPS_ORDER_H_

#include <array>
#include <string>
#include <string_view>

namespace brinkvale::steps {

enum class StepId { kRequirements, kServer, kNode, kAgent, kNginx, kWeb };

struct OrderEntry {
  StepId id;
  std::string_view subject;    // the title after the number: "brinkvale-server install"
  std::string_view component;  // what it installs, for the install's stop line; empty for the requirements
};

inline constexpr std::array<OrderEntry, 6> kInstallOrder = {{
    {StepId::kRequirements, "system requirements", ""},
    {StepId::kServer, "brinkvale-server install", "brinkvale-server"},
    {StepId::kNode, "brinkvale-node install", "brinkvale-node"},
    {StepId::kAgent, "brinkvale-agent install", "brinkvale-agent"},
    {StepId::kNginx, "brinkvale-nginx install", "brinkvale-nginx"},
    {StepId::kWeb, "brinkvale web install", "brinkvale web"},
}};

// The report title of the step: "Step <number>: <subject>".
std::string Title(StepId id);

}  // namespace brinkvale::steps

#endif  // BRINKVALE_STEPS_ORDER_H_
