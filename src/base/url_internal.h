// What only url.cc and its tests use.
#ifndef BRINKVALE_BASE_URL_INTERNAL_H_
#define BRINKVALE_BASE_URL_INTERNAL_H_

#include <string>
#include <string_view>

namespace brinkvale::url {

// Percent-encodes every byte of path that may not stand as it is in a URL
// path ("/" is kept).
std::string EscapePath(std::string_view path);

}  // namespace brinkvale::url

#endif  // BRINKVALE_BASE_URL_INTERNAL_H_
