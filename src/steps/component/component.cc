#include "steps/component/component.h"

#include <fmt/format.h>

#include "base/files.h"
#include "network/download/file.h"
#include "network/download/release.h"
#include "steps/presence.h"
#include "steps/setting.h"

namespace brinkvale::steps::component {
namespace {

constexpr mode_t kExecutableMode = 0755;

std::string DefaultName(const Member& member) { return fmt::format("brinkvale-{}", member.word); }

std::shared_ptr<http::Client> NewClient() { return http::NewClient(http::kDefaultTimeout); }

}  // namespace

// Each default is stated once, in its accessor.
Settings Defaults(const Member& member) {
  const Settings empty;
  return Settings{name(member, empty), downloadURL(member, empty), installDir(member, empty), client(empty),
                  release(empty)};
}

std::string name(const Member& member, const Settings& settings) {
  return OrDefault(settings.Name, DefaultName(member));
}

std::string downloadURL(const Member& member, const Settings& settings) {
  return OrDefault(settings.DownloadURL, download::ReleaseURL("/releases/bin/" + DefaultName(member)));
}

std::string installDir(const Member& member, const Settings& settings) {
  return OrDefault(settings.InstallDir, member.default_dir);
}

std::shared_ptr<http::Client> client(const Settings& settings) { return OrDefault(settings.Client, NewClient); }

std::shared_ptr<download::SignedRelease> release(const Settings& settings) {
  return ReleaseOrDefault(settings.Release);
}

std::string installPath(const Member& member, const Settings& settings) {
  return Clean(installDir(member, settings) + "/" + name(member, settings));
}

ErrorOr<void> download(const Context& ctx, const Member& member, const Settings& settings, const std::string& path) {
  download::DownloadFileOptions options;
  options.Client = client(settings);
  options.URL = downloadURL(member, settings);
  options.Destination = path;
  options.TempPattern = fmt::format(".{}-*", DefaultName(member));
  options.Label = fmt::format("Downloading {}", DefaultName(member));
  options.Mode = kExecutableMode;
  const std::string error_prefix = fmt::format("unable to download latest {}", member.word);
  if (auto expected = download::ExpectSigned(ctx, release(settings).get(), options); !expected) {
    return Wrap(error_prefix, expected.error());
  }
  if (auto fetched = download::DownloadFile(ctx, std::move(options)); !fetched) {
    return Wrap(error_prefix, fetched.error());
  }
  return {};
}

Result Run(const Context& ctx, const Member& member, const Settings& settings) {
  const std::string check(member.check_name);
  const std::string executable = name(member, settings);
  const std::string path = installPath(member, settings);
  Result result{fmt::format("Step {}: {} install", member.step, DefaultName(member)), {}};

  if (member.locate != nullptr) {
    if (auto [where, found] = member.locate(executable, path); found) {
      result.Checks.push_back(AlreadyInstalled(check, executable, where));
      return result;
    }
  } else if (std::optional<Check> present = PresentAt(check, executable, path)) {
    result.Checks.push_back(*std::move(present));
    return result;
  }

  result.Checks.push_back(InstallingLatest(check, executable));
  InstallFetched(result, path, DownloadDetails(downloadURL(member, settings), release(settings)),
                 [&] { return download(ctx, member, settings, path); });
  return result;
}

}  // namespace brinkvale::steps::component
