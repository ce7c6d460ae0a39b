// A release signed by its vendor: the manifest SHA256SUMS and its minisign
// signature SHA256SUMS.minisig, fetched at most once (when the first
// download asks for them), checked against the trusted keys, and then the
// source of the SHA-256 every downloaded file must have. Every failure is
// kept and returned again: nothing downloads unverified.
#ifndef BRINKVALE_RELEASE_SIGNED_RELEASE_H_
#define BRINKVALE_RELEASE_SIGNED_RELEASE_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/signature.h"
#include "base/url.h"
#include "network/download/file.h"
#include "network/download/mirror.h"
#include "network/http/http_client.h"
#include "release/manifest.h"

namespace brinkvale::release {

using download::DownloadDirectoryOptions;
using download::DownloadFileOptions;

class SignedRelease {
 public:
  // keys: blank-separated public key lines (malformed ones fail every
  // request). manifest_url: the absolute URL of SHA256SUMS; the directory
  // that holds it is the release directory.
  SignedRelease(std::string_view keys, std::string manifest_url);

  // What the file at url must be. url must lie below the release directory
  // ("<url> is not below the signed release <dir>") and be listed ("<path>
  // is not in the signed manifest").
  ErrorOr<download::ExpectedFile> File(const Context& ctx, http::Client& client, const std::string& url);
  // What the tree at url must hold: the manifest's entries below it, at
  // least one ("nothing below <path>/ is in the signed manifest").
  ErrorOr<download::ExpectedTree> Tree(const Context& ctx, http::Client& client, const std::string& url);

  const std::string& manifest_url() const { return manifest_url_; }

 private:
  // The manifest's entries, fetched and checked on the first call.
  ErrorOr<const download::Manifest*> CachedManifest(const Context& ctx, http::Client& client);
  ErrorOr<download::Manifest> Fetch(const Context& ctx, http::Client& client) const;
  // url's path below the release directory.
  ErrorOr<std::string> PathOf(const std::string& url) const;

  ErrorOr<std::vector<signature::PublicKey>> keys_;
  std::string manifest_url_;
  std::optional<ErrorOr<download::Manifest>> manifest_;
};

// Fills options.Expected from release, which may be null (nothing to
// verify); options.Client is set to the client both then use. Errors are
// File's and Tree's.
ErrorOr<void> expectSigned(const Context& ctx, SignedRelease* release, DownloadFileOptions& options);
ErrorOr<void> expectSigned(const Context& ctx, SignedRelease* release, DownloadDirectoryOptions& options);

// Fetches options.URL to options.Destination, verified against release
// when it is set: expectSigned first, then DownloadFile or
// DownloadDirectory. Either's error is returned unchanged.
ErrorOr<void> DownloadSigned(const Context& ctx, SignedRelease* release, DownloadFileOptions options);
ErrorOr<void> DownloadSigned(const Context& ctx, SignedRelease* release, DownloadDirectoryOptions options);

}  // namespace brinkvale::release

#endif  // BRINKVALE_RELEASE_SIGNED_RELEASE_H_
