/*
 * Asks the file system whether a component is there and words the answer as a check. InstalledAt
 * has three outcomes, and PresentAt maps them: true to a skipped check, an error to its failed
 * check, false to nullopt.
 */
#include "steps/presence.h"

#include <fmt/format.h>

#include "base/files.h"
#include "steps/root_owned.h"

namespace brinkvale::steps {

std::expected<bool, Check> InstalledAt(const std::string& check, const std::string& path, const Ownership& ownership) {
  auto unable = [&](const Error& error) {
    return std::unexpected(Check{check, StatusFailed, fmt::format("unable to check {}: {}", path, error.message())});
  };
  ErrorOr<struct stat> st = Stat(path);
  if (!st) {
    if (IsNotExist(st.error())) return false;
    return unable(st.error());
  }
  // Runs only once something is found, so a missing path gives false whoever owns its directory.
  if (ErrorOr<void> held = CheckInstalledOwned(path, ownership); !held) return unable(held.error());
  return true;
}

Check AlreadyInstalled(const std::string& check, std::string_view what, std::string_view where) {
  return {check, StatusSkipped, fmt::format("{} already installed at {}; skipping", what, where)};
}

std::optional<Check> PresentAt(const std::string& check, std::string_view what, const std::string& path,
                               const Ownership& ownership) {
  std::expected<bool, Check> present = InstalledAt(check, path, ownership);
  // Tests for an error, not for false, which is a valid answer and falls through to nullopt.
  if (!present) return present.error();
  if (*present) return AlreadyInstalled(check, what, path);
  return std::nullopt;
}

Check InstallingLatest(const std::string& check, std::string_view what) {
  return {check, StatusPassed, fmt::format("{} not found; installing latest", what)};
}

}  // namespace brinkvale::steps
