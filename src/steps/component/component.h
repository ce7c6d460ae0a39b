// The one design behind the server, node and agent steps: fetch a prebuilt
// executable into a fixed directory unless something is already there. Each
// step package describes itself with a Member and names Step<its Member> its
// InstallStep; only what the Member says differs between them.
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
using Locate = std::optional<std::string> (*)(const std::string& name, const std::string& installPath);

// A member's texts follow from its word; for "server":
//   title          "Step 2: brinkvale-server install" (Title(StepId::kServer))
//   default name   "brinkvale-server"
//   release path   release::ExecutablePath("brinkvale-server"), below the release base
//   temp pattern   ".brinkvale-server-*"
//   download label "Downloading brinkvale-server"
//   error prefix   "unable to download latest server"
struct Member {
  StepId step;                   // its place in the install, which gives its title
  std::string_view word;         // "server"
  std::string_view check_name;   // "Server", the first check
  std::string_view default_dir;  // "/var/lib/brinkvale/bin"
  // Null: the executable is installed when anything is at the install path,
  // and a failed status query (other than a missing entry) fails the step.
  // Otherwise this search decides, and never fails the step.
  Locate locate = nullptr;
};

// A step's settings: the fields of its InstallStep; empty means default.
struct Settings {
  std::string Name;                      // file name of the executable
  std::string DownloadURL;               // absolute URL of the executable
  std::string InstallDir;                // directory that receives it
  std::shared_ptr<http::Client> Client;  // used for the download
  // What the download is verified against; absent: nothing is verified.
  std::shared_ptr<release::SignedRelease> SignedRelease = nullptr;
};

// The settings with each empty field set to the member's default: the name
// "brinkvale-<word>", release::DefaultURL(release::ExecutablePath(
// "brinkvale-<word>")), the member's directory and a new client
// (http::kDefaultTimeout). SignedRelease is kept as it is.
Settings WithDefaults(const Member& member, Settings settings);

// Every default, with the download from origin: its base's
// release::ExecutablePath("brinkvale-<word>"), verified against its signed
// release.
Settings FromOrigin(const Member& member, const release::Origin& origin);

// The install directory joined with the name, cleaned lexically.
std::string installPath(const Member& member, const Settings& settings);
// Fetches the executable to path with mode 0755; errors carry the member's prefix.
ErrorOr<void> download(const Context& ctx, const Member& member, const Settings& settings, const std::string& path);

// The step: skipped when present, else the directory, the download and the report.
Result Run(const Context& ctx, const Member& member, const Settings& settings);

// A step package's InstallStep: its settings (an empty field behaves as its
// default) and operations. Run never fails: every failure is a failed check
// in its report. The lower-case operations are internal to the step, public
// for its tests.
template <const Member& kMember>
struct Step : Settings {
  Result Run(const Context& ctx) const { return component::Run(ctx, kMember, *this); }
  std::string installPath() const { return component::installPath(kMember, *this); }
  ErrorOr<void> download(const Context& ctx, const std::string& path) const {
    return component::download(ctx, kMember, *this, path);
  }
  // This record with every empty field at its default (Client: a new one).
  Step WithDefaults() const {
    Step step;
    static_cast<Settings&>(step) = component::WithDefaults(kMember, *this);
    return step;
  }
};

// The step of a member with every field at its default, downloading from origin.
template <const Member& kMember>
Step<kMember> New(const release::Origin& origin) {
  Step<kMember> step;
  static_cast<Settings&>(step) = component::FromOrigin(kMember, origin);
  return step;
}

}  // namespace brinkvale::steps::component

#endif  // BRINKVALE_STEPS_COMPONENT_COMPONENT_H_
