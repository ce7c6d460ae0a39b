/*
 * Installs the web bundle unless its directory is already there. Run clears stale temporaries,
 * asks PresentAt about the directory, and only if that gives no check hands download to
 * InstallFetched, which adds its own checks to the same result. Settings are read through the
 * accessors, so empty fields work too.
 */
#include "steps/web/install.h"

#include <chrono>
#include <utility>

#include "base/files.h"
#include "network/download/mirror.h"
#include "network/download/tree_temp.h"
#include "release/layout.h"
#include "steps/download_details.h"
#include "steps/install_fetched.h"
#include "steps/order.h"
#include "steps/presence.h"
#include "steps/root_owned.h"

namespace brinkvale::steps::web {
namespace {

constexpr char kLabel[] = "Downloading brinkvale web";

}  // namespace

std::string InstallStep::downloadURL() const {
  return DownloadURL.empty() ? release::DefaultURL(release::kWebBundle) : DownloadURL;
}

std::string InstallStep::installDir() const { return InstallDir.empty() ? "/usr/local/brinkvale/web" : InstallDir; }

std::shared_ptr<http::Client> InstallStep::client() const {
  return Client ? Client : http::NewClient(std::chrono::seconds(600));
}

InstallStep NewInstallStep(const release::Origin& origin) {
  InstallStep step;
  step.DownloadURL = origin.URL(release::kWebBundle);
  step.SignedRelease = origin.SignedRelease;
  // Called while InstallDir is still empty, so the accessor supplies the default and the path is
  // written in one place.
  step.InstallDir = step.installDir();
  step.Client = step.client();
  return step;
}

Result InstallStep::Run(const Context& ctx) const {
  const std::string dir = installDir();
  Result result{.Title = Title(StepId::kWeb), .Checks = {}};
  // Runs before the presence check, so leftovers are cleared even when the step then skips.
  ClearStaleTemporaries(Dir(dir), download::kTreeTempPattern);
  // Any check ends the step here, be it a skip or a failure to look.
  if (std::optional<Check> present = PresentAt("Web", "brinkvale web", dir)) {
    result.Checks.push_back(*std::move(present));
    return result;
  }
  result.Checks.push_back(InstallingLatest("Web", dir));
  // The lambda borrows ctx and dir, so it must be called before Run returns.
  InstallFetched(result, dir, download::kTreeTempPattern, DownloadDetails(downloadURL(), SignedRelease),
                 [&] { return download(ctx, dir); });
  return result;
}

ErrorOr<void> InstallStep::download(const Context& ctx, const std::string& dir) const {
  download::DownloadDirectoryOptions options{
      .Client = client(), .URL = downloadURL(), .Destination = dir, .Label = kLabel};
  if (auto mirrored = release::DownloadSigned(ctx, SignedRelease.get(), std::move(options)); !mirrored) {
    return Wrap("unable to download latest web release", mirrored.error());
  }
  return {};
}

}  // namespace brinkvale::steps::web
