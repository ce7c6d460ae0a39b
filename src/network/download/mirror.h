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
#include "network/download/expected.h"
#include "network/http/http_client.h"

namespace brinkvale::download {

struct DownloadDirectoryOptions {
  std::shared_ptr<http::Client> Client;  // absent: a new client, http::kDefaultTimeout
  std::string URL;                       // required; a missing trailing "/" is added
  std::string Destination;               // required; must not exist yet
  std::string Label;                     // empty: "Downloading"
  // Set: the tree is put in place only when its files are exactly these,
  // each with its SHA-256 and size (checked as it streams, as DownloadFile
  // checks an ExpectedFile). A listed file not among
  // them fails before it is fetched: "unable to verify <name>/<path>: not in
  // the signed manifest"; one of them not listed fails after the walk:
  // "unable to verify <name>/<path>: in the signed manifest but not on the
  // server". Only directories that lead to a file are made, so a listed
  // empty directory, which no manifest line can vouch for, is left out; a
  // listed directory the manifest lists no file below is not even listed.
  std::optional<ExpectedTree> Expected = std::nullopt;
};

// Mirrors the tree at URL into Destination, whole or not at all. Prints
// "<label> from <URL>" and each file's meter on standard output; returns
// errors without printing them.
//
// What lands: every file the listings lead to below URL, mode 0644, in
// directories made 0755 (less the umask), the tree's root 0700. The tree is
// built in a new ".brinkvale-web-*" directory beside Destination (its parent
// is made first, 0755, and stays), flushed once with SyncFileSystem and put
// in place by one RenameIntoPlace that refuses anything at Destination, even
// an empty directory, after the whole tree has been fetched ("unable to
// install downloaded directory to <Destination>: rename <temp> <Destination>:
// file exists"); the parent's entry is flushed after it.
//
// What is read: one request per listing page and one per distinct file. A
// listing that redirects (the client follows at most 10 hops) is read at the
// URL that finally answered: its links resolve against it, and the root's
// answer is the root of the tree. A directory is listed at most once,
// whether its URL (as linked or as answered) or its path below the root
// comes again; with Expected, only directories the manifest implies.
//
// What is skipped, silently: links a listing leaves out (empty, "#...",
// "?...", "../..."), links that leave the tree (another scheme or host, not
// strictly below the root, a path that is "." or climbs out, or holds a NUL
// once decoded), links back to a directory already entered under any text,
// and a file already fetched under another link.
//
// What fails, each with its own text: an empty URL ("directory URL is
// required") or Destination ("destination path is required"), a URL that
// does not parse ("invalid directory URL: ..."), a parent or temporary
// directory that cannot be made ("unable to create destination parent
// directory: ...", "unable to create temp download directory: ..."), a
// listing that fails or answers other than 200 ("unable to list directory
// <URL>: ...") or cannot be read or passes 4 MiB ("unable to read directory
// <URL>: ..."), a local directory that cannot be made ("unable to create
// directory [for] <path>: ..."), a file that fails ("unable to download
// <path>: ..."), Expected's refusals, and the flush or the rename ("unable to
// install downloaded directory to <Destination>: ...").
//
// Bounds, whatever the server lists, one budget for the whole tree: at
// most 64 directory levels below the root, 16 MiB of links pending (those
// of the listings on the current path), 1,024 directories listed, 64 MiB of
// listing pages read in all, 16 MiB of directory URLs and paths
// remembered, and 100,000 files fetched. A real release tree stays far
// inside each (the web server's source is 38 directories and 403 files,
// five levels deep; a real page of 20,000 links takes about 2 MiB, the
// largest page read, 4 MiB of the shortest links, about 12 MiB), while a
// listing that loops, invents directories, files or pages of endless
// distinct links reaches one: "unable to list directory URL: more than 64
// levels deep" (or "unable to create directory REL: ..."), "...: more than
// 16777216 bytes of links pending", "...: more than 1024 directories",
// "...: more than 67108864 bytes of listings", "...: more than 16777216
// bytes of directory URLs", "unable to download REL: more than 100000
// files".
//
// What is left on failure: nothing new at Destination and no temporary
// directory. Every failure before the rename removes the temporary tree with
// all it fetched; when the flush of the parent fails after the rename, the
// tree is taken back and removed, so a later run does not find it in place.
ErrorOr<void> DownloadDirectory(const Context& ctx, DownloadDirectoryOptions options);

}  // namespace brinkvale::download

#endif  // BRINKVALE_NETWORK_DOWNLOAD_MIRROR_H_
