// The node step: installs the brinkvale-node executable from the release
// server unless it is already present.
#ifndef BRINKVALE_STEPS_NODE_INSTALL_H_
#define BRINKVALE_STEPS_NODE_INSTALL_H_

#include <string>

#include "steps/component/component.h"

namespace brinkvale::steps::node {

inline constexpr component::Member kMember{
    .step = 3, .word = "node", .check_name = "Node", .default_dir = "/var/lib/brinkvale/bin"};

// Fields Name, DownloadURL, InstallDir, Client; Run and the accessors.
struct InstallStep : component::Step<kMember> {
  std::string nodeName() const { return name(); }
};

// Every field holds its default.
inline InstallStep NewInstallStep() { return component::New<InstallStep, kMember>(); }

}  // namespace brinkvale::steps::node

#endif  // BRINKVALE_STEPS_NODE_INSTALL_H_
