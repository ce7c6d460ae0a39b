#include "steps/component/component.h"

#include <utility>

#include <fmt/format.h>

#include "base/files.h"
#include "network/download/file.h"
#include "release/layout.h"
#include "release/settings.h"
#include "steps/download_details.h"
#include "steps/install_fetched.h"
#include "steps/presence.h"
#include "steps/root_owned.h"
#include "steps/setting.h"

namespace brinkvale::steps::component {
namespace {

constexpr mode_t kExecutableMode = 0755;

std::string DefaultName(const Member& member) { return fmt::format("brinkvale-{}", member.word); }

// The download's temporary file beside the install path: ".brinkvale-server-*".
std::string TempPattern(const Member& member) { return fmt::format(".{}-*", DefaultName(member)); }

}  // namespace

Settings WithDefaults(const Member& member, Settings settings) {
  return {
      .Name = OrDefault(settings.Name, DefaultName(member)),
      .DownloadURL = OrDefault(settings.DownloadURL, release::DefaultURL(release::ExecutablePath(DefaultName(member)))),
      .InstallDir = OrDefault(settings.InstallDir, member.default_dir),
      .Client = OrDefault(settings.Client, http::kDefaultTimeout),
      .SignedRelease = std::move(settings.SignedRelease),
  };
}

Settings FromOrigin(const Member& member, const release::Origin& origin) {
  Settings settings;
  settings.DownloadURL = origin.URL(release::ExecutablePath(DefaultName(member)));
  settings.SignedRelease = origin.SignedRelease;
  return WithDefaults(member, std::move(settings));
}

std::string installPath(const Member& member, const Settings& settings) {
  const Settings s = WithDefaults(member, settings);
  return Clean(s.InstallDir + "/" + s.Name);
}

ErrorOr<void> download(const Context& ctx, const Member& member, const Settings& settings, const std::string& path) {
  const Settings s = WithDefaults(member, settings);
  download::DownloadFileOptions options{
      .Client = s.Client,
      .URL = s.DownloadURL,
      .Destination = path,
      .TempPattern = TempPattern(member),
      .Label = fmt::format("Downloading {}", DefaultName(member)),
      .Mode = kExecutableMode,
  };
  if (auto fetched = release::DownloadSigned(ctx, s.SignedRelease.get(), std::move(options)); !fetched) {
    return Wrap(fmt::format("unable to download latest {}", member.word), fetched.error());
  }
  return {};
}

Result Run(const Context& ctx, const Member& member, const Settings& settings) {
  const Settings s = WithDefaults(member, settings);
  const std::string check(member.check_name);
  const std::string path = installPath(member, s);
  Result result{Title(member.step), {}};
  ClearStaleTemporaries(Dir(path), TempPattern(member));

  if (member.locate != nullptr) {
    if (std::optional<std::string> where = member.locate(s.Name, path)) {
      result.Checks.push_back(AlreadyInstalled(check, s.Name, *where));
      return result;
    }
  } else if (std::optional<Check> present = PresentAt(check, s.Name, path)) {
    result.Checks.push_back(*std::move(present));
    return result;
  }

  result.Checks.push_back(InstallingLatest(check, s.Name));
  InstallFetched(result, path, TempPattern(member), DownloadDetails(s.DownloadURL, s.SignedRelease),
                 [&] { return download(ctx, member, s, path); });
  return result;
}

}  // namespace brinkvale::steps::component
