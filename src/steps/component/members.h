// The three component steps, each its namespace's InstallStep: the server
// (brinkvale-server into /var/lib/brinkvale/bin), the node (brinkvale-node,
// beside it) and the agent (brinkvale-agent into /usr/local/bin, unless one
// is on PATH). Each NewInstallStep returns the step with every default,
// downloading from the build's release server unverified or, given one, from
// the run's origin.
#ifndef BRINKVALE_STEPS_COMPONENT_MEMBERS_H_
#define BRINKVALE_STEPS_COMPONENT_MEMBERS_H_

#include <optional>
#include <string>
#include <utility>

#include "steps/component/component.h"

namespace brinkvale::steps {

namespace agent {
// The agent's location when installed: its match on PATH (absolute entries
// only), else the install path when anything exists there; found is false
// otherwise, whatever failed.
std::pair<std::string, bool> installedAgentPath(const std::string& name, const std::string& install_path);
// installedAgentPath's location, or nullopt when not found.
std::optional<std::string> LocateAgent(const std::string& name, const std::string& install_path);
}  // namespace agent

namespace component {
inline constexpr Member kServer{
    .Step = StepId::kServer, .Word = "server", .CheckName = "Server", .DefaultDir = "/var/lib/brinkvale/bin"};
inline constexpr Member kNode{
    .Step = StepId::kNode, .Word = "node", .CheckName = "Node", .DefaultDir = "/var/lib/brinkvale/bin"};
inline constexpr Member kAgent{.Step = StepId::kAgent,
                               .Word = "agent",
                               .CheckName = "Agent",
                               .DefaultDir = "/usr/local/bin",
                               .Locate = &agent::LocateAgent};
}  // namespace component

namespace server {
using InstallStep = component::InstallStep<component::kServer>;
inline InstallStep NewInstallStep(const release::Origin& origin = {}) {
  return component::NewInstallStep<component::kServer>(origin);
}
}  // namespace server

namespace node {
using InstallStep = component::InstallStep<component::kNode>;
inline InstallStep NewInstallStep(const release::Origin& origin = {}) {
  return component::NewInstallStep<component::kNode>(origin);
}
}  // namespace node

namespace agent {
using InstallStep = component::InstallStep<component::kAgent>;
inline InstallStep NewInstallStep(const release::Origin& origin = {}) {
  return component::NewInstallStep<component::kAgent>(origin);
}
}  // namespace agent

}  // namespace brinkvale::steps

#endif  // BRINKVALE_STEPS_COMPONENT_MEMBERS_H_
