// What every install step does first: ask whether its component is already
// installed, and say so in its first check. The steps that fetch their
// component whole (the prebuilt executables, the web bundle) also share
// the install that follows.
#ifndef BRINKVALE_STEPS_PRESENCE_H_
#define BRINKVALE_STEPS_PRESENCE_H_

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "release/signed_release.h"
#include "steps/result.h"

namespace brinkvale::steps {

// Whether anything stands at path, of any kind (links followed, so a
// dangling link is nothing). A status query failing otherwise than with a
// missing entry is the failed check "unable to check <path>: <reason>"
// named check.
std::expected<bool, Check> InstalledAt(const std::string& check, const std::string& path);

// The skipped check "<what> already installed at <where>; skipping".
Check AlreadyInstalled(const std::string& check, std::string_view what, std::string_view where);

// The first check of a step whose component is whatever stands at path:
// AlreadyInstalled(check, what, path) when something does, InstalledAt's
// failed check when that cannot be told, nullopt when nothing is there.
std::optional<Check> PresentAt(const std::string& check, std::string_view what, const std::string& path);

// The passed check "<what> not found; installing latest".
Check InstallingLatest(const std::string& check, std::string_view what);

// The "Download" check's details: url, and when release is set, that the
// download matched the signed manifest.
std::string DownloadDetails(const std::string& url, const std::shared_ptr<release::SignedRelease>& release);

// Makes path's directory (0755, with its parents) and calls fetch, which
// puts the component at path. Adds to result "Install dir" when the
// directory cannot be made; else "Download" with url or fetch's error, and
// after a fetch that succeeded "Install" with path.
void InstallFetched(Result& result, const std::string& path, const std::string& url,
                    const std::function<ErrorOr<void>()>& fetch);

}  // namespace brinkvale::steps

#endif  // BRINKVALE_STEPS_PRESENCE_H_
