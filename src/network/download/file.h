// Fetching one file over HTTP(S) into place atomically: the body streams
// into a temporary file beside the destination, created with its final mode,
// which replaces the destination by one rename (ReplaceFile).
#ifndef BRINKVALE_NETWORK_DOWNLOAD_FILE_H_
#define BRINKVALE_NETWORK_DOWNLOAD_FILE_H_

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/files.h"
#include "network/download/expected.h"
#include "network/http/http_client.h"

namespace brinkvale::download {

struct DownloadFileOptions {
  std::shared_ptr<http::Client> Client;  // absent: a new client, http::kDefaultTimeout
  std::string URL;                       // required
  std::string Destination;               // required; its directory must exist
  std::string TempPattern;               // empty: ".brinkvale-download-*"
  std::string Label;                     // empty: "Downloading"
  mode_t Mode = 0;                       // 0: 0755
  // Set: the body is hashed as it streams and put in place only when its
  // SHA-256 matches; otherwise the temporary file is removed and the error
  // is "unable to verify downloaded file: <name> has SHA-256 <actual>, the
  // signed manifest says <expected>". With a size, the body must have
  // exactly that many bytes, and the temporary file never holds more:
  // another announced length is refused before the body is read ("<name> is
  // announced as <n> bytes, the signed manifest says <size>"), a body that
  // goes on past the size is cut off there ("<name> runs past the <size>
  // bytes the signed manifest says"), and a shorter one refused at its end
  // ("<name> has <n> bytes, the signed manifest says <size>"), each after
  // "unable to verify downloaded file: ".
  std::optional<ExpectedFile> Expected = std::nullopt;
};

// Prints "<label> from <URL>" (the URL escaped) and the progress meter on
// standard output; returns errors without printing them. The file is
// flushed to disk before the rename and the directory after it, so a power
// loss never leaves a torn file at the destination; when that last flush
// fails, the new file is taken away again, so a reported failure leaves
// nothing new in place (and no temporary file). Fails with:
//   "download URL is required", "destination path is required" (nothing
//   printed);
//   "unable to create download request: <cause>" (the URL does not parse);
//   "unable to download file: <cause>" when no response arrives (the
//   client's "GET <URL>: ..."), also when the client's time runs out while
//   the body streams ("GET <URL>: timed out after 120 s");
//   "unable to download file: <status>" for any answer but 200 ("404 Not
//   Found");
//   "unable to verify downloaded file: ..." for an Expected mismatch (above);
//   "unable to create temp installer file: <cause>" and "unable to make
//   downloaded file executable: <cause>", the temporary file's creation and
//   mode, in these words for every file whatever its mode (a web bundle's
//   page, a source file);
//   "unable to save downloaded file: <cause>" when the body cannot be read
//   to its end (a reset connection, the context ending) or written, or the
//   file not flushed;
//   "unable to close temp installer file: <cause>";
//   "unable to install downloaded file to <Destination>: <cause>" when the
//   rename or the directory's flush fails.
ErrorOr<void> DownloadFile(const Context& ctx, DownloadFileOptions options);

// DownloadFile with a choice of durability (kDeferred for the mirror, which
// syncs once for many files); DownloadFile is kSynced.
ErrorOr<void> downloadFileWith(const Context& ctx, DownloadFileOptions options, Durability durability);

// Defaults shared with the directory mirror.
std::string labelOrDefault(const std::string& label);
std::shared_ptr<http::Client> ClientOrDefault(const std::shared_ptr<http::Client>& client);

}  // namespace brinkvale::download

#endif  // BRINKVALE_NETWORK_DOWNLOAD_FILE_H_
