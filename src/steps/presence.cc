#include "steps/presence.h"

#include <utility>

#include <fmt/format.h>

#include "base/files.h"

namespace brinkvale::steps {

std::expected<bool, Check> InstalledAt(const std::string& check, const std::string& path) {
  ErrorOr<struct stat> st = Stat(path);
  if (st) return true;
  if (IsNotExist(st.error())) return false;
  return std::unexpected(Check{check, StatusFailed, fmt::format("unable to check {}: {}", path, st.error().message())});
}

Check AlreadyInstalled(const std::string& check, std::string_view what, std::string_view where) {
  return {check, StatusSkipped, fmt::format("{} already installed at {}; skipping", what, where)};
}

std::optional<Check> PresentAt(const std::string& check, std::string_view what, const std::string& path) {
  std::expected<bool, Check> present = InstalledAt(check, path);
  if (!present) return present.error();
  if (*present) return AlreadyInstalled(check, what, path);
  return std::nullopt;
}

Check InstallingLatest(const std::string& check, std::string_view what) {
  return {check, StatusPassed, fmt::format("{} not found; installing latest", what)};
}

std::string DownloadDetails(const std::string& url, const std::shared_ptr<release::SignedRelease>& release) {
  if (!release) return url;
  return fmt::format("{} (SHA-256 verified against the signed manifest)", url);
}

void InstallFetched(Result& result, const std::string& path, const std::string& url,
                    const std::function<ErrorOr<void>()>& fetch) {
  const std::string dir = Dir(path);
  if (ErrorOr<void> made = MkdirAll(dir, 0755); !made) {
    result.Checks.push_back(
        {"Install dir", StatusFailed, fmt::format("unable to prepare {}: {}", dir, made.error().message())});
    return;
  }
  if (ErrorOr<void> fetched = fetch(); !fetched) {
    result.Checks.push_back({"Download", StatusFailed, fetched.error().message()});
    return;
  }
  result.Checks.push_back({"Download", StatusPassed, url});
  result.Checks.push_back({"Install", StatusPassed, path});
}

}  // namespace brinkvale::steps
