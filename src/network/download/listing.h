// Reading the release server's HTML directory-index pages, and deciding
// which listed links lie strictly inside the tree being mirrored.
#ifndef BRINKVALE_NETWORK_DOWNLOAD_LISTING_H_
#define BRINKVALE_NETWORK_DOWNLOAD_LISTING_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/http_client.h"
#include "base/url.h"

namespace brinkvale::download {

// One link of an index page.
struct directoryEntry {
  std::string href;        // as written in the page, white space around it removed
  bool directory = false;  // href ends with "/"

  friend bool operator==(const directoryEntry&, const directoryEntry&) = default;
};

// Fetches the index page at dir and returns its links sorted by href in byte
// order, duplicates kept; links that are empty or start with "#", "?" or
// "../" are left out. A page larger than 4 MiB fails as one that cannot be
// read. Prints nothing.
ErrorOr<std::vector<directoryEntry>> listDirectory(const Context& ctx, http::Client& client, const url::URL& dir);

// The whole body of response, failing with "<what> larger than <limit>
// bytes" as soon as it announces or delivers more.
ErrorOr<std::string> readBody(http::Response& response, size_t limit, std::string_view what);

// The path of target relative to root, decoded and cleaned, when target lies
// strictly below root on the same scheme and host; nullopt otherwise. An
// accepted path is never absolute, ".", above the root, or cut short by a
// NUL byte.
std::optional<std::string> relativeReleasePath(const url::URL& root, const url::URL& target);

}  // namespace brinkvale::download

#endif  // BRINKVALE_NETWORK_DOWNLOAD_LISTING_H_
