#include "network/download/release.h"

namespace brinkvale::download {

std::string_view ReleaseBase() { return BRINKVALE_RELEASE_BASE; }

std::string ReleaseURL(std::string_view path) {
  std::string url(ReleaseBase());
  url += path;
  return url;
}

}  // namespace brinkvale::download
