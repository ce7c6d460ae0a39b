// A release's list of files with their SHA-256 and size, in a form that
// "sha256sum -c --strict" and "minisign -V" accept unchanged: each file's
// line as sha256sum writes it ("<64 lower-case hex digits><blank><blank or
// *><path>"), preceded by "# size <bytes> <path>" for the same path
// (sha256sum skips lines that begin with "#"). Every line ends in a newline;
// paths are relative to the release directory. A size line is optional per
// file, so a list written by plain sha256sum still reads, its files then
// bounded only by the download's time limit. It comes from the server, so it
// is read as hostile input: only plain relative paths, each once.
#ifndef BRINKVALE_RELEASE_MANIFEST_H_
#define BRINKVALE_RELEASE_MANIFEST_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "network/download/expected.h"

namespace brinkvale::release {

// The manifest's entries. Fails with "line <N>: <what>" for the first line
// that ends in CR LF, is neither an entry nor a size line, has a path that
// is empty, absolute, holds an empty, "." or ".." element or a NUL, repeats
// an earlier path, or is a size line not directly followed by its path's
// entry; and with "lists no files" when it has no entry at all.
ErrorOr<download::Manifest> ParseManifest(std::string_view text);

// The entries below the directory dir ("web"), keyed by their path relative
// to it.
download::Manifest entriesBelow(const download::Manifest& manifest, std::string_view dir);

}  // namespace brinkvale::release

#endif  // BRINKVALE_RELEASE_MANIFEST_H_
