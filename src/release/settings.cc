/*
 * Joins paths to the release server set at build time and decides, from the keys handed in,
 * whether a run gets a signed manifest to check against.
 */
#include "release/settings.h"

#include "release/layout.h"

#ifndef BRINKVALE_RELEASE_BASE
#error "BRINKVALE_RELEASE_BASE must be defined (CMakeLists.txt gives it to this file alone)"
#endif

namespace brinkvale::release {

std::string_view DefaultBase() { return BRINKVALE_RELEASE_BASE; }

std::string DefaultURL(std::string_view path) { return Origin{}.URL(path); }

std::string Origin::URL(std::string_view path) const {
  std::string url = Base.empty() ? std::string(DefaultBase()) : Base;
  url += path;
  return url;
}

Origin NewOrigin(const Settings& settings) {
  Origin origin{.Base = std::string(DefaultBase()), .SignedRelease = nullptr};
  if (settings.Keys.find_first_not_of(" \t\n") != std::string::npos) {
    // Base is already set here, so the manifest's address and the downloads share one server.
    origin.SignedRelease = std::make_shared<SignedRelease>(settings.Keys, origin.URL(kManifest));
  }
  return origin;
}

}  // namespace brinkvale::release
