// What a download is checked against: the SHA-256 and size a signed manifest
// gives each file. The release reads the manifest (release/manifest.h) and
// fills these in; the download code, one layer below it, checks the bytes
// against them as they stream, so they are declared here, where both reach
// them. Changing what the manifest says of a file starts here.
#ifndef BRINKVALE_NETWORK_DOWNLOAD_EXPECTED_H_
#define BRINKVALE_NETWORK_DOWNLOAD_EXPECTED_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace brinkvale::download {

// What a signed manifest says of one file.
struct SignedFile {
  std::string Sha256;           // 64 lower-case hexadecimal digits
  std::optional<int64_t> Size;  // in bytes; absent when the manifest gives no size
  bool operator==(const SignedFile&) const = default;
};

// Path to what the manifest says of it, in byte order of the paths.
using Manifest = std::map<std::string, SignedFile>;

// What a download must be, from a signed manifest.
struct ExpectedFile {
  std::string Name;             // the file's path in the manifest, for errors
  std::string Sha256;           // 64 lower-case hexadecimal digits
  std::optional<int64_t> Size;  // in bytes; absent: bounded only by the client's time limit
};

// The files a tree must hold, from a signed manifest.
struct ExpectedTree {
  std::string Name;  // the tree's path in the manifest ("web"), for errors
  Manifest Files;    // path below the tree to its SHA-256 and size
};

}  // namespace brinkvale::download

#endif  // BRINKVALE_NETWORK_DOWNLOAD_EXPECTED_H_
