// The web bundle step: mirrors the release server's web directory into
// place unless something already stands at the install directory.
#ifndef BRINKVALE_STEPS_WEB_INSTALL_H_
#define BRINKVALE_STEPS_WEB_INSTALL_H_

#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "network/http/http_client.h"
#include "release/settings.h"
#include "release/signed_release.h"
#include "steps/result.h"

namespace brinkvale::steps::web {

// Settings of the step; an empty field means its default, so an empty record
// behaves like NewInstallStep(). The step reads each field only through its
// accessor, which gives that default.
struct InstallStep {
  std::string DownloadURL;               // the release directory holding the bundle
  std::string InstallDir;                // receives the bundle tree
  std::shared_ptr<http::Client> Client;  // used for every request of the mirror
  // What the download is verified against; absent: nothing is verified.
  std::shared_ptr<release::SignedRelease> SignedRelease = nullptr;

  // Never fails: every failure is a failed check of the report.
  Result Run(const Context& ctx) const;

  // Mirrors the bundle into dir, which must not exist yet.
  ErrorOr<void> download(const Context& ctx, const std::string& dir) const;

  // DownloadURL, else release::DefaultURL(release::kWebBundle).
  std::string downloadURL() const;
  // InstallDir, else "/usr/local/brinkvale/web".
  std::string installDir() const;
  // Client, else a new client (600 s) on each call.
  std::shared_ptr<http::Client> client() const;
};

// Every field filled with its default, a new 600 s client included, and the
// bundle fetched from origin's release::kWebBundle, verified against its signed
// release (by default, release::Origin{}: the build's release server, nothing
// verified).
InstallStep NewInstallStep(const release::Origin& origin = {});

}  // namespace brinkvale::steps::web

#endif  // BRINKVALE_STEPS_WEB_INSTALL_H_
