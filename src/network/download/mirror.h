// Mirroring a directory tree published as HTML index pages into place
// atomically: the tree is built in a temporary directory beside the
// destination and put in place by one rename.
#ifndef BRINKVALE_NETWORK_DOWNLOAD_MIRROR_H_
#define BRINKVALE_NETWORK_DOWNLOAD_MIRROR_H_

#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/http_client.h"
#include "network/download/manifest.h"

namespace brinkvale::download {

// The files a tree must hold, from a signed manifest.
struct ExpectedTree {
  std::string name;  // the tree's path in the manifest ("web"), for errors
  Digests files;     // path below the tree to SHA-256
};

struct DownloadDirectoryOptions {
  std::shared_ptr<http::Client> Client;  // absent: a new client, http::kDefaultTimeout
  std::string URL;                       // required; a missing trailing "/" is added
  std::string Destination;               // required; must not exist yet
  std::string Label;                     // empty: "Downloading"
  // Set: the tree is put in place only when its files are exactly these,
  // each with its SHA-256 (checked as it streams). A listed file not among
  // them fails before it is fetched: "unable to verify <name>/<path>: not in
  // the signed manifest"; one of them not listed fails after the walk:
  // "unable to verify <name>/<path>: in the signed manifest but not on the
  // server". Only directories that lead to a file are made, so a listed
  // empty directory, which no manifest line can vouch for, is left out.
  std::optional<ExpectedTree> Expected = std::nullopt;
};

// Mirrors the tree at URL into Destination, one request per listing page and
// one per distinct file. A listing that redirects is read at the URL that
// finally answered: its links resolve against it, and the root's answer is
// the root of the tree.
//
// The walk is bounded whatever the server lists: it goes at most 64
// directory levels below the root and keeps at most 16 MiB of links pending
// (those of the listings on its current path). A real release tree stays far
// inside both (the web server's source is five levels deep, a real page of
// 20,000 links takes about 2 MiB, the largest page read, 4 MiB of the
// shortest links, about 12 MiB), while a listing that loops or pages of
// endless distinct links reach them: the mirror then fails ("unable to list
// directory URL: more than 64 levels deep", "unable to create directory REL:
// more than 64 levels deep", "unable to list directory URL: more than
// 16777216 bytes of links pending") and leaves nothing behind.
ErrorOr<void> DownloadDirectory(const Context& ctx, DownloadDirectoryOptions options);

}  // namespace brinkvale::download

#endif  // BRINKVALE_NETWORK_DOWNLOAD_MIRROR_H_
