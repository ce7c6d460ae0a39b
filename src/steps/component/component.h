// The one design behind the server, node and agent steps: fetch a prebuilt
// executable into a fixed directory unless something is already there. Each
// step package describes itself with a Member and forwards to these
// functions; only what the Member says differs between them.
#ifndef BRINKVALE_STEPS_COMPONENT_COMPONENT_H_
#define BRINKVALE_STEPS_COMPONENT_COMPONENT_H_

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/http_client.h"
#include "steps/result.h"

namespace brinkvale::steps::component {

// How a step decides that its component is already installed.
enum class Presence {
  kInstallPath,        // something at the install path; other stat failures fail the step
  kSearchPathOrInstall,  // on PATH, else at the install path; any failure means absent
};

struct Member {
  std::string_view title;          // "Step 2: brinkvale-server install"
  std::string_view check_name;     // "Server"
  std::string_view default_name;   // "brinkvale-server"
  std::string_view url_path;       // "/releases/bin/brinkvale-server", below the release base
  std::string_view default_dir;    // "/var/lib/brinkvale/bin"
  std::string_view temp_pattern;   // ".brinkvale-server-*"
  std::string_view label;          // "Downloading brinkvale-server"
  std::string_view error_prefix;   // "unable to download latest server"
  Presence presence;
};

// A step's settings, as its InstallStep holds them; empty means default.
struct Settings {
  std::string Name;
  std::string DownloadURL;
  std::string InstallDir;
  std::shared_ptr<http::Client> Client;
};

// Settings with every default filled in, Client a new 120 s client.
Settings Defaults(const Member& member);

// The accessors: the setting, or the member's default when empty.
std::string name(const Member& member, const Settings& settings);
std::string downloadURL(const Member& member, const Settings& settings);
std::string installDir(const Member& member, const Settings& settings);
// The step's client, or a new one with a 120 s timeout on each call.
std::shared_ptr<http::Client> client(const Settings& settings);

// installDir joined with the name, cleaned lexically.
std::string installPath(const Member& member, const Settings& settings);
// Fetches the executable to path with mode 0755; errors carry the member's prefix.
ErrorOr<void> download(const Context& ctx, const Member& member, const Settings& settings,
                       const std::string& path);
// Where name is already installed: its match on PATH (absolute entries
// only), else installPath if anything exists there. Never fails.
std::pair<std::string, bool> installedOnPathOrAt(const std::string& name, const std::string& installPath);

// The step: skipped when present, else the directory, the download and the report.
Result Run(const Context& ctx, const Member& member, const Settings& settings);

// A step package's InstallStep: its settings (an empty field behaves as its
// default) and operations. Run never fails: every failure is a failed check
// in its report. The lower-case operations are internal to the step, public
// for its tests.
template <const Member& kMember>
struct Step {
  std::string Name;                      // file name of the executable
  std::string DownloadURL;               // absolute URL of the executable
  std::string InstallDir;                // directory that receives it
  std::shared_ptr<http::Client> Client;  // absent: a new client, 120 s timeout

  Result Run(const Context& ctx) const { return component::Run(ctx, kMember, settings()); }
  std::string installPath() const { return component::installPath(kMember, settings()); }
  ErrorOr<void> download(const Context& ctx, const std::string& path) const {
    return component::download(ctx, kMember, settings(), path);
  }
  std::string downloadURL() const { return component::downloadURL(kMember, settings()); }
  std::string installDir() const { return component::installDir(kMember, settings()); }
  std::shared_ptr<http::Client> client() const { return component::client(settings()); }
  // Backs the member's own name accessor (serverName, nodeName, agentName).
  std::string name() const { return component::name(kMember, settings()); }

 private:
  Settings settings() const { return {Name, DownloadURL, InstallDir, Client}; }
};

// A step with every field at its default.
template <typename InstallStep, const Member& kMember>
InstallStep New() {
  Settings defaults = Defaults(kMember);
  InstallStep step;
  step.Name = std::move(defaults.Name);
  step.DownloadURL = std::move(defaults.DownloadURL);
  step.InstallDir = std::move(defaults.InstallDir);
  step.Client = std::move(defaults.Client);
  return step;
}

}  // namespace brinkvale::steps::component

#endif  // BRINKVALE_STEPS_COMPONENT_COMPONENT_H_
