#include "steps/component/component.h"

#include <fmt/format.h>

#include "base/files.h"
#include "network/download/file.h"
#include "network/download/release.h"

namespace brinkvale::steps::component {
namespace {

constexpr std::chrono::seconds kClientTimeout(120);
constexpr mode_t kExecutableMode = 0755;

}  // namespace

Settings Defaults(const Member& member) {
  return Settings{std::string(member.default_name), download::ReleaseURL(member.url_path),
                  std::string(member.default_dir), http::NewClient(kClientTimeout)};
}

std::string name(const Member& member, const Settings& settings) {
  return settings.Name.empty() ? std::string(member.default_name) : settings.Name;
}

std::string downloadURL(const Member& member, const Settings& settings) {
  return settings.DownloadURL.empty() ? download::ReleaseURL(member.url_path) : settings.DownloadURL;
}

std::string installDir(const Member& member, const Settings& settings) {
  return settings.InstallDir.empty() ? std::string(member.default_dir) : settings.InstallDir;
}

std::shared_ptr<http::Client> client(const Settings& settings) {
  return settings.Client ? settings.Client : http::NewClient(kClientTimeout);
}

std::string installPath(const Member& member, const Settings& settings) {
  return Clean(installDir(member, settings) + "/" + name(member, settings));
}

ErrorOr<void> download(const Context& ctx, const Member& member, const Settings& settings,
                       const std::string& path) {
  download::DownloadFileOptions options;
  options.Client = client(settings);
  options.URL = downloadURL(member, settings);
  options.Destination = path;
  options.TempPattern = std::string(member.temp_pattern);
  options.Label = std::string(member.label);
  options.Mode = kExecutableMode;
  if (auto fetched = download::DownloadFile(ctx, std::move(options)); !fetched) {
    return Wrap(member.error_prefix, fetched.error());
  }
  return {};
}

std::pair<std::string, bool> installedOnPathOrAt(const std::string& name, const std::string& installPath) {
  if (auto found = LookPath(name)) return {*found, true};
  if (Stat(installPath)) return {installPath, true};
  return {"", false};
}

Result Run(const Context& ctx, const Member& member, const Settings& settings) {
  const std::string check(member.check_name);
  const std::string executable = name(member, settings);
  const std::string path = installPath(member, settings);
  Result result{std::string(member.title), {}};

  if (member.presence == Presence::kInstallPath) {
    auto st = Stat(path);
    if (st) {
      result.Checks.push_back({check, StatusSkipped, fmt::format("{} already installed at {}; skipping", executable, path)});
      return result;
    }
    if (!IsNotExist(st.error())) {
      result.Checks.push_back({check, StatusFailed, fmt::format("unable to check {}: {}", path, st.error().message())});
      return result;
    }
  } else if (auto [where, found] = installedOnPathOrAt(executable, path); found) {
    result.Checks.push_back({check, StatusSkipped, fmt::format("{} already installed at {}; skipping", executable, where)});
    return result;
  }

  result.Checks.push_back({check, StatusPassed, fmt::format("{} not found; installing latest", executable)});
  const std::string dir = Dir(path);
  if (auto made = MkdirAll(dir, 0755); !made) {
    result.Checks.push_back({"Install dir", StatusFailed, fmt::format("unable to prepare {}: {}", dir, made.error().message())});
    return result;
  }
  if (auto fetched = download(ctx, member, settings, path); !fetched) {
    result.Checks.push_back({"Download", StatusFailed, fetched.error().message()});
    return result;
  }
  result.Checks.push_back({"Download", StatusPassed, downloadURL(member, settings)});
  result.Checks.push_back({"Install", StatusPassed, path});
  return result;
}

}  // namespace brinkvale::steps::component
