// A release's list of files and their SHA-256, in the form sha256sum writes
// and "sha256sum -c" reads: one "<64 lower-case hex digits><blank><blank or
// *><path>" line per file, each ending in a newline, paths relative to the
// release directory. It comes from the server, so it is read as hostile
// input: only plain relative paths, each once.
#ifndef BRINKVALE_NETWORK_DOWNLOAD_MANIFEST_H_
#define BRINKVALE_NETWORK_DOWNLOAD_MANIFEST_H_

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace brinkvale::download {

// Path to SHA-256 (lower-case hex), in byte order of the paths.
using Digests = std::map<std::string, std::string>;

// The manifest's entries. Fails with "line <N>: <what>" for the first line
// that is not an entry, whose path is empty, absolute, holds an empty, "."
// or ".." element or a NUL, or repeats an earlier path.
ErrorOr<Digests> ParseManifest(std::string_view text);

// The entries below the directory dir ("web"), keyed by their path relative
// to it.
Digests EntriesBelow(const Digests& digests, std::string_view dir);

}  // namespace brinkvale::download

#endif  // BRINKVALE_NETWORK_DOWNLOAD_MANIFEST_H_
