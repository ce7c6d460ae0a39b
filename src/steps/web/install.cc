#include "steps/web/install.h"

#include <chrono>

#include "network/download/mirror.h"
#include "network/download/release.h"
#include "steps/presence.h"
#include "steps/setting.h"

namespace brinkvale::steps::web {
namespace {

constexpr char kTitle[] = "Step 6: brinkvale web install";
constexpr char kReleasePath[] = "/releases/web/";
constexpr char kDefaultInstallDir[] = "/usr/local/brinkvale/web";
constexpr char kLabel[] = "Downloading brinkvale web";
constexpr std::chrono::seconds kClientTimeout{600};

std::shared_ptr<http::Client> NewClient() { return http::NewClient(kClientTimeout); }

}  // namespace

// Each default is stated once, in its accessor.
InstallStep NewInstallStep() {
  const InstallStep empty;
  return InstallStep{
      .DownloadURL = empty.downloadURL(),
      .InstallDir = empty.installDir(),
      .Client = empty.client(),
      .Release = empty.release(),
  };
}

std::string InstallStep::downloadURL() const { return OrDefault(DownloadURL, download::ReleaseURL(kReleasePath)); }

std::string InstallStep::installDir() const { return OrDefault(InstallDir, kDefaultInstallDir); }

std::shared_ptr<http::Client> InstallStep::client() const { return OrDefault(Client, NewClient); }

std::shared_ptr<download::SignedRelease> InstallStep::release() const { return ReleaseOrDefault(Release); }

Result InstallStep::Run(const Context& ctx) const {
  const std::string dir = installDir();
  Result result{.Title = kTitle, .Checks = {}};
  if (std::optional<Check> present = PresentAt("Web", "brinkvale web", dir)) {
    result.Checks.push_back(*std::move(present));
    return result;
  }
  result.Checks.push_back(InstallingLatest("Web", dir));
  InstallFetched(result, dir, DownloadDetails(downloadURL(), release()), [&] { return download(ctx, dir); });
  return result;
}

ErrorOr<void> InstallStep::download(const Context& ctx, const std::string& dir) const {
  download::DownloadDirectoryOptions options;
  options.Client = client();
  options.URL = downloadURL();
  options.Destination = dir;
  options.Label = kLabel;
  constexpr std::string_view kError = "unable to download latest web release";
  if (std::shared_ptr<download::SignedRelease> signed_release = release()) {
    ErrorOr<download::ExpectedTree> expected = signed_release->Tree(ctx, *options.Client, options.URL);
    if (!expected) return Wrap(kError, expected.error());
    options.Expected = *std::move(expected);
  }
  if (ErrorOr<void> mirrored = download::DownloadDirectory(ctx, std::move(options)); !mirrored) {
    return Wrap(kError, mirrored.error());
  }
  return {};
}

}  // namespace brinkvale::steps::web
