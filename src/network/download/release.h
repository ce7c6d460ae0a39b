// The release server: one HTTPS base, fixed at build time, in front of every
// default release URL.
#ifndef BRINKVALE_NETWORK_DOWNLOAD_RELEASE_H_
#define BRINKVALE_NETWORK_DOWNLOAD_RELEASE_H_

#include <string>
#include <string_view>

namespace brinkvale::download {

// The release base (scheme and host, and port if any, without a trailing
// "/") followed by path, which starts with "/".
std::string ReleaseURL(std::string_view path);

}  // namespace brinkvale::download

#endif  // BRINKVALE_NETWORK_DOWNLOAD_RELEASE_H_
