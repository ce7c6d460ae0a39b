// The agent step: installs the brinkvale-agent executable from the release
// server unless it is already present, on PATH or at its install path.
#ifndef BRINKVALE_STEPS_AGENT_INSTALL_H_
#define BRINKVALE_STEPS_AGENT_INSTALL_H_

#include <string>
#include <utility>

#include "steps/component/component.h"

namespace brinkvale::steps::agent {

// The agent's location when installed: its match on PATH (absolute entries
// only), else the install path when anything exists there; found is false
// otherwise, whatever failed.
std::pair<std::string, bool> installedAgentPath(const std::string& name, const std::string& installPath);

inline constexpr component::Member kMember{
    .step = 4, .word = "agent", .check_name = "Agent", .default_dir = "/usr/local/bin", .locate = &installedAgentPath};

// Fields Name, DownloadURL, InstallDir, Client; Run and the accessors.
struct InstallStep : component::Step<kMember> {
  std::string agentName() const { return name(); }
};

// Every field holds its default.
inline InstallStep NewInstallStep() { return component::New<InstallStep, kMember>(); }

}  // namespace brinkvale::steps::agent

#endif  // BRINKVALE_STEPS_AGENT_INSTALL_H_
