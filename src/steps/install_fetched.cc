/*
 * Prepares the target's directory, runs the caller's fetch and records the outcome in result. Each
 * failure adds one check and returns, so fetch runs only once the directory is ready.
 */
#include "steps/install_fetched.h"

#include <fmt/format.h>

#include "base/files.h"
#include "steps/root_owned.h"

namespace brinkvale::steps {

void InstallFetched(Result& result, const std::string& path, std::string_view temp_pattern, const std::string& url,
                    const std::function<ErrorOr<void>()>& fetch) {
  const std::string dir = Dir(path);
  ErrorOr<void> made = PrepareToWrite(dir, temp_pattern);
  // Runs only after PrepareToWrite succeeds, so a refused path gains no new directories.
  if (made) made = MkdirAll(dir, 0755);
  if (!made) {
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
