// Mirroring a directory tree published as HTML index pages into place
// atomically: the tree is built in a temporary directory beside the
// destination and put in place by one rename.
#ifndef BRINKVALE_NETWORK_DOWNLOAD_MIRROR_H_
#define BRINKVALE_NETWORK_DOWNLOAD_MIRROR_H_

#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/http_client.h"

namespace brinkvale::download {

struct DownloadDirectoryOptions {
  std::shared_ptr<http::Client> Client;  // absent: a new client, 120 s timeout
  std::string URL;                       // required; a missing trailing "/" is added
  std::string Destination;               // required; must not exist yet
  std::string Label;                     // empty: "Downloading"
};

ErrorOr<void> DownloadDirectory(const Context& ctx, DownloadDirectoryOptions options);

}  // namespace brinkvale::download

#endif  // BRINKVALE_NETWORK_DOWNLOAD_MIRROR_H_
