#include "steps/install_fetched.h"

#include <fmt/format.h>

#include "base/files.h"

namespace brinkvale::steps {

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
