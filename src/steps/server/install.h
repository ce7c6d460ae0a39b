// The server step: installs the brinkvale-server executable from the release
// server unless it is already present.
#ifndef BRINKVALE_STEPS_SERVER_INSTALL_H_
#define BRINKVALE_STEPS_SERVER_INSTALL_H_

#include <string>

#include "steps/component/component.h"

namespace brinkvale::steps::server {

inline constexpr component::Member kMember{
    .step = 2, .word = "server", .check_name = "Server", .default_dir = "/var/lib/brinkvale/bin"};

// Fields Name, DownloadURL, InstallDir, Client; Run and the accessors.
struct InstallStep : component::Step<kMember> {
  std::string serverName() const { return name(); }
};

// Every field holds its default.
inline InstallStep NewInstallStep() { return component::New<InstallStep, kMember>(); }

}  // namespace brinkvale::steps::server

#endif  // BRINKVALE_STEPS_SERVER_INSTALL_H_
