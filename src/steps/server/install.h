// The server step: installs the brinkvale-server executable from the release
// server unless it is already present.
#ifndef BRINKVALE_STEPS_SERVER_INSTALL_H_
#define BRINKVALE_STEPS_SERVER_INSTALL_H_

#include <string>
#include <utility>

#include "steps/component/component.h"

namespace brinkvale::steps::server {

inline constexpr component::Member kMember{
    .title = "Step 2: brinkvale-server install",
    .check_name = "Server",
    .default_name = "brinkvale-server",
    .url_path = "/releases/bin/brinkvale-server",
    .default_dir = "/var/lib/brinkvale/bin",
    .temp_pattern = ".brinkvale-server-*",
    .label = "Downloading brinkvale-server",
    .error_prefix = "unable to download latest server",
    .presence = component::Presence::kInstallPath,
};

// Fields Name, DownloadURL, InstallDir, Client; Run and the accessors.
struct InstallStep : component::Step<kMember> {
  std::string serverName() const { return name(); }
};

// Every field holds its default.
inline InstallStep NewInstallStep() { return component::New<InstallStep, kMember>(); }

}  // namespace brinkvale::steps::server

#endif  // BRINKVALE_STEPS_SERVER_INSTALL_H_
