// The agent step: installs the brinkvale-agent executable from the release
// server unless it is already present.
#ifndef BRINKVALE_STEPS_AGENT_INSTALL_H_
#define BRINKVALE_STEPS_AGENT_INSTALL_H_

#include <string>
#include <utility>

#include "steps/component/component.h"

namespace brinkvale::steps::agent {

inline constexpr component::Member kMember{
    .title = "Step 4: brinkvale-agent install",
    .check_name = "Agent",
    .default_name = "brinkvale-agent",
    .url_path = "/releases/bin/brinkvale-agent",
    .default_dir = "/usr/local/bin",
    .temp_pattern = ".brinkvale-agent-*",
    .label = "Downloading brinkvale-agent",
    .error_prefix = "unable to download latest agent",
    .presence = component::Presence::kSearchPathOrInstall,
};

// Fields Name, DownloadURL, InstallDir, Client; Run and the accessors.
struct InstallStep : component::Step<kMember> {
  std::string agentName() const { return name(); }
};

// Every field holds its default.
inline InstallStep NewInstallStep() { return component::New<InstallStep, kMember>(); }

// The agent's location when installed: its match on PATH, else the install
// path when anything exists there; found is false otherwise, whatever failed.
std::pair<std::string, bool> installedAgentPath(const std::string& name, const std::string& installPath);

}  // namespace brinkvale::steps::agent

#endif  // BRINKVALE_STEPS_AGENT_INSTALL_H_
