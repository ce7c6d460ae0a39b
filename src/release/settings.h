// The release server the build names, the keys each executable trusts
// (handed down from its main: one library serves executables with other
// keys), and what one run downloads from, made of them.
#ifndef BRINKVALE_RELEASE_SETTINGS_H_
#define BRINKVALE_RELEASE_SETTINGS_H_

#include <memory>
#include <string>
#include <string_view>

#include "release/signed_release.h"

namespace brinkvale::release {

// The release server of the build (cmake -DBRINKVALE_RELEASE_BASE): scheme
// and host, and port if any, without a trailing "/". Every step's record
// falls back to it, so an empty record downloads where a new one does.
std::string_view DefaultBase();

// DefaultBase() followed by path, which starts with "/" (a path of layout.h).
std::string DefaultURL(std::string_view path);

// What an executable's main hands down: the keys it was built to trust.
struct Settings {
  std::string Keys;  // trusted minisign public key lines, blank-separated; blank: nothing verified
};

// The release server one run downloads from, shared by all of the run's
// steps so that the signed manifest is fetched at most once per run.
struct Origin {
  // The release server: scheme and host, and port if any, without a trailing
  // "/"; empty: DefaultBase().
  std::string Base;
  std::shared_ptr<release::SignedRelease> SignedRelease;  // null when the build has no keys: nothing verified

  // Base followed by path, which starts with "/" (a path of layout.h).
  std::string URL(std::string_view path) const;
};

// A new origin over DefaultBase(): with a SignedRelease over its kManifest
// when settings.Keys holds anything but blanks (malformed keys then fail
// every download that asks it), else with none.
Origin NewOrigin(const Settings& settings);

}  // namespace brinkvale::release

#endif  // BRINKVALE_RELEASE_SETTINGS_H_
