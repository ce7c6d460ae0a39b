// What every install step does first: ask whether its component is already
// installed, and say so in its first check.
#ifndef BRINKVALE_STEPS_PRESENCE_H_
#define BRINKVALE_STEPS_PRESENCE_H_

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "steps/result.h"
#include "steps/root_owned.h"

namespace brinkvale::steps {

// Whether anything stands at path, of any kind (links followed, so a
// dangling link is nothing). What stands there counts only once
// CheckInstalledOwned(path, ownership) passed: inside the installer's own
// directories, a user who could write them once may have put it there. A
// status query failing otherwise than with a missing entry, or that check
// failing, is the failed check "unable to check <path>: <reason>" named
// check.
std::expected<bool, Check> InstalledAt(const std::string& check, const std::string& path,
                                       const Ownership& ownership = InstallOwnership());

// The skipped check "<what> already installed at <where>; skipping".
Check AlreadyInstalled(const std::string& check, std::string_view what, std::string_view where);

// The first check of a step whose component is whatever stands at path:
// AlreadyInstalled(check, what, path) when something does, InstalledAt's
// failed check when that cannot be told, nullopt when nothing is there.
std::optional<Check> PresentAt(const std::string& check, std::string_view what, const std::string& path,
                               const Ownership& ownership = InstallOwnership());

// The passed check "<what> not found; installing latest".
Check InstallingLatest(const std::string& check, std::string_view what);

}  // namespace brinkvale::steps

#endif  // BRINKVALE_STEPS_PRESENCE_H_
