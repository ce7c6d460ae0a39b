#include "release/settings.h"

#include "release/layout.h"

namespace brinkvale::release {

std::string Origin::URL(std::string_view path) const {
  std::string url = Base;
  url += path;
  return url;
}

Origin NewOrigin(const Settings& settings) {
  Origin origin{.Base = settings.Base, .SignedRelease = nullptr};
  if (settings.Keys.find_first_not_of(" \t\n") != std::string::npos) {
    origin.SignedRelease = std::make_shared<SignedRelease>(settings.Keys, origin.URL(kManifest));
  }
  return origin;
}

}  // namespace brinkvale::release
