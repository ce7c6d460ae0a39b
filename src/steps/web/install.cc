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
#include "steps/setting.h"

namespace brinkvale::steps::web {
namespace {

constexpr char kLabel[] = "Downloading brinkvale web";

}  // namespace

InstallStep InstallStep::WithDefaults() const {
  return {
      .DownloadURL = OrDefault(DownloadURL, release::DefaultURL(release::kWebBundle)),
      .InstallDir = OrDefault(InstallDir, "/usr/local/brinkvale/web"),
      .Client = OrDefault(Client, std::chrono::seconds(600)),
      .SignedRelease = SignedRelease,
  };
}

InstallStep NewInstallStep(const release::Origin& origin) {
  InstallStep step;
  step.DownloadURL = origin.URL(release::kWebBundle);
  step.SignedRelease = origin.SignedRelease;
  return step.WithDefaults();
}

Result InstallStep::Run(const Context& ctx) const {
  const InstallStep step = WithDefaults();
  const std::string& dir = step.InstallDir;
  Result result{.Title = Title(StepId::kWeb), .Checks = {}};
  ClearStaleTemporaries(Dir(dir), download::kTreeTempPattern);
  if (std::optional<Check> present = PresentAt("Web", "brinkvale web", dir)) {
    result.Checks.push_back(*std::move(present));
    return result;
  }
  result.Checks.push_back(InstallingLatest("Web", dir));
  InstallFetched(result, dir, download::kTreeTempPattern, DownloadDetails(step.DownloadURL, step.SignedRelease),
                 [&] { return step.download(ctx, dir); });
  return result;
}

ErrorOr<void> InstallStep::download(const Context& ctx, const std::string& dir) const {
  const InstallStep step = WithDefaults();
  download::DownloadDirectoryOptions options{
      .Client = step.Client, .URL = step.DownloadURL, .Destination = dir, .Label = kLabel};
  if (auto mirrored = release::DownloadSigned(ctx, step.SignedRelease.get(), std::move(options)); !mirrored) {
    return Wrap("unable to download latest web release", mirrored.error());
  }
  return {};
}

}  // namespace brinkvale::steps::web
