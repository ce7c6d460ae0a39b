// Reading the release server's HTML directory-index pages: their links, and
// where each leads.
#ifndef BRINKVALE_NETWORK_DOWNLOAD_LISTING_H_
#define BRINKVALE_NETWORK_DOWNLOAD_LISTING_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/url.h"
#include "network/http/http_client.h"

namespace brinkvale::download {

// One link of an index page.
struct directoryEntry {
  std::string href;        // as written in the page, white space around it removed
  bool directory = false;  // href ends with "/"

  friend bool operator==(const directoryEntry&, const directoryEntry&) = default;
};

// A listed directory: the URL that answered (where redirects led, as the
// page's links are relative to it) and the page's links.
struct DirectoryListing {
  url::URL url;
  std::vector<directoryEntry> entries;
  size_t page_bytes = 0;  // the size of the page as read
};

// Fetches the index page at dir and returns its links (parseListing). A page
// larger than 4 MiB fails as one that cannot be read. Prints nothing.
ErrorOr<DirectoryListing> listDirectory(const Context& ctx, http::Client& client, const url::URL& dir);

// The links of an index page sorted by href in byte order, each href once;
// links that are empty or start with "#", "?" or "../" are left out.
std::vector<directoryEntry> parseListing(std::string_view page);

// A listed link resolved against the URL of the page that listed it: the href
// read as a URL reference when it parses, else its whole text as a path.
url::URL resolveLink(const url::URL& dir, const std::string& href);

}  // namespace brinkvale::download

#endif  // BRINKVALE_NETWORK_DOWNLOAD_LISTING_H_
