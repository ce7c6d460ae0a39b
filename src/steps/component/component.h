// The one design behind the server, node and agent steps: fetch a prebuilt
// executable into a fixed directory unless something is already there. Each
// step package describes itself with a Member and names InstallStep<its
// Member> its InstallStep; only what the Member says differs between them.
// Their code lives in component.cc, made there for the three members.
#ifndef BRINKVALE_STEPS_COMPONENT_COMPONENT_H_
#define BRINKVALE_STEPS_COMPONENT_COMPONENT_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "network/http/http_client.h"
#include "release/settings.h"
#include "release/signed_release.h"
#include "steps/order.h"
#include "steps/result.h"

namespace brinkvale::steps::component {

// Where the executable name stands installed, given its install path, or
// nullopt when it is not.
using Locate = std::optional<std::string> (*)(const std::string& name, const std::string& install_path);

// A member's texts follow from its word; for "server":
//   title          Title(StepId::kServer): "Step <n>: brinkvale-server install"
//   default name   "brinkvale-server"
//   release path   release::ExecutablePath("brinkvale-server"), below the release base
//   temp pattern   ".brinkvale-server-*"
//   download label "Downloading brinkvale-server"
//   error prefix   "unable to download latest server"
struct Member {
  StepId Step;                  // its place in the install, which gives its title
  std::string_view Word;        // "server"
  std::string_view CheckName;   // "Server", the first check
  std::string_view DefaultDir;  // "/var/lib/brinkvale/bin"
  // Null: the executable is installed when anything is at the install path,
  // and a failed status query (other than a missing entry) fails the step.
  // Otherwise this search decides, and never fails the step.
  component::Locate Locate = nullptr;
};

// A step package's InstallStep (kMember: kServer, kNode or kAgent): a record
// of settings, each empty field standing for its default, so that an empty
// record behaves like the one NewInstallStep returns. The step reads each
// field only through its accessor, which gives that default. Run never
// fails: every failure is a failed check in its report. The lower-case
// operations are the step's own, public for its tests.
template <const Member& kMember>
struct InstallStep {
  std::string Name;                      // file name of the executable
  std::string DownloadURL;               // absolute URL of the executable
  std::string InstallDir;                // directory that receives it
  std::shared_ptr<http::Client> Client;  // used for the download
  // What the download is verified against; absent: nothing is verified.
  std::shared_ptr<release::SignedRelease> SignedRelease = nullptr;

  // Skipped when present, else the directory, the download and the report.
  Result Run(const Context& ctx) const;
  // The install directory joined with the name, cleaned lexically.
  std::string installPath() const;
  // Fetches the executable to path with mode 0755; errors carry the member's prefix.
  ErrorOr<void> download(const Context& ctx, const std::string& path) const;

  // Name, else "brinkvale-<word>".
  std::string name() const;
  // DownloadURL, else release::DefaultURL(release::ExecutablePath("brinkvale-<word>")).
  std::string downloadURL() const;
  // InstallDir, else the member's directory.
  std::string installDir() const;
  // Client, else a new client (http::kDefaultTimeout) on each call.
  std::shared_ptr<http::Client> client() const;
};

// The step with every field at its default, a new client included, and the
// executable fetched from origin's release::ExecutablePath("brinkvale-<word>"),
// verified against its signed release. Each step package's NewInstallStep.
template <const Member& kMember>
InstallStep<kMember> NewInstallStep(const release::Origin& origin);

}  // namespace brinkvale::steps::component

#endif  // BRINKVALE_STEPS_COMPONENT_COMPONENT_H_
