#include "steps/web/install.h"

#include <chrono>

#include <fmt/format.h>

#include "base/files.h"
#include "network/download/mirror.h"
#include "network/download/release.h"

namespace brinkvale::steps::web {
namespace {

constexpr char kTitle[] = "Step 6: brinkvale web install";
constexpr char kDefaultInstallDir[] = "/usr/local/brinkvale/web";
constexpr char kLabel[] = "Downloading brinkvale web";
constexpr std::chrono::seconds kClientTimeout{600};

}  // namespace

InstallStep NewInstallStep() {
  return InstallStep{
      .DownloadURL = download::ReleaseURL("/releases/web/"),
      .InstallDir = kDefaultInstallDir,
      .Client = http::NewClient(kClientTimeout),
  };
}

std::string InstallStep::downloadURL() const {
  return DownloadURL.empty() ? download::ReleaseURL("/releases/web/") : DownloadURL;
}

std::string InstallStep::installDir() const { return InstallDir.empty() ? kDefaultInstallDir : InstallDir; }

std::shared_ptr<http::Client> InstallStep::client() const {
  return Client ? Client : http::NewClient(kClientTimeout);
}

Result InstallStep::Run(const Context& ctx) const {
  const std::string dir = installDir();
  Result result{.Title = kTitle, .Checks = {}};
  if (ErrorOr<struct stat> found = Stat(dir); found) {
    result.Checks.push_back(
        {"Web", StatusSkipped, fmt::format("brinkvale web already installed at {}; skipping", dir)});
    return result;
  } else if (!IsNotExist(found.error())) {
    result.Checks.push_back({"Web", StatusFailed, fmt::format("unable to check {}: {}", dir, found.error().message())});
    return result;
  }
  result.Checks.push_back({"Web", StatusPassed, fmt::format("{} not found; installing latest", dir)});

  const std::string parent = Dir(dir);
  if (ErrorOr<void> made = MkdirAll(parent, 0755); !made) {
    result.Checks.push_back(
        {"Install dir", StatusFailed, fmt::format("unable to prepare {}: {}", parent, made.error().message())});
    return result;
  }
  if (ErrorOr<void> fetched = download(ctx, dir); !fetched) {
    result.Checks.push_back({"Download", StatusFailed, fetched.error().message()});
    return result;
  }
  result.Checks.push_back({"Download", StatusPassed, downloadURL()});
  result.Checks.push_back({"Install", StatusPassed, dir});
  return result;
}

ErrorOr<void> InstallStep::download(const Context& ctx, const std::string& dir) const {
  download::DownloadDirectoryOptions options;
  options.Client = client();
  options.URL = downloadURL();
  options.Destination = dir;
  options.Label = kLabel;
  if (ErrorOr<void> mirrored = download::DownloadDirectory(ctx, std::move(options)); !mirrored) {
    return Wrap("unable to download latest web release", mirrored.error());
  }
  return {};
}

}  // namespace brinkvale::steps::web
