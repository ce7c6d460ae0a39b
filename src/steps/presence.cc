#include "steps/presence.h"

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

}  // namespace brinkvale::steps
