/*
 * Appends the path to the build-time base, adding no separator.
 */
#include "network/download/release.h"

namespace brinkvale::download {

std::string ReleaseURL(std::string_view path) {
  std::string url(BRINKVALE_RELEASE_BASE);
  url += path;
  return url;
}

}  // namespace brinkvale::download
