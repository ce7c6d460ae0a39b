/*
 * Turns a signed manifest into the name, digest and size that a download is then checked against.
 * A lookup maps its URL to a path below the release directory, takes the parsed manifest from a
 * cache that the first such lookup fills, and searches it by path. The free functions store the
 * answer in the download options before the downloader gets them, so a failed lookup ends the
 * request early. The cache changes after construction and has no lock, so calls on a shared object
 * must not overlap.
 */
#include "release/signed_release.h"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "base/printable.h"
#include "network/download/document.h"
#include "network/download/tree_path.h"
#include "release/expiry.h"
#include "release/layout.h"

namespace brinkvale::release {

using download::ExpectedFile;
using download::ExpectedTree;
using download::Manifest;

namespace {

// A line of some 100 bytes per file: 16 MiB is far more than any release,
// and a server that sends more is broken or hostile.
constexpr size_t kMaxManifestSize = 16 * 1024 * 1024;
// Four short lines; minisign caps the trusted comment near 1 KiB.
constexpr size_t kMaxSignatureSize = 64 * 1024;

// The same text fills both message slots of FetchDocument, so a refused request and an oversized
// body read alike up to the colon; what names the body in the size error, as in "signature larger
// than 65536 bytes".
ErrorOr<std::string> FetchSmall(const Context& ctx, http::Client& client, const std::string& url, size_t limit,
                                std::string_view what) {
  const std::string failure = fmt::format("unable to fetch {}", Printable(url));
  ErrorOr<download::Document> fetched = download::FetchDocument(ctx, client, url, limit, what, {failure, failure});
  if (!fetched) return Fail(fetched.error());
  return std::move(fetched->Body);
}

}  // namespace

// A constructor returns no error, so a malformed key stays in keys_ until Fetch reports it, before
// any request is made.
SignedRelease::SignedRelease(std::string_view keys, std::string manifest_url)
    : keys_(signature::ParsePublicKeys(keys)), manifest_url_(std::move(manifest_url)) {}

// The order matters: the signature is checked before the expiry is read from the comment it
// covers, and the entries are parsed last, so unverified bytes never reach ParseManifest. An
// expired release with an empty manifest therefore reports the expiry.
ErrorOr<Manifest> SignedRelease::Fetch(const Context& ctx, http::Client& client) const {
  if (!keys_) return Wrap("unable to read the trusted release keys", keys_.error());
  // Both bodies are read whole before anything is checked.
  ErrorOr<std::string> manifest = FetchSmall(ctx, client, manifest_url_, kMaxManifestSize, "manifest");
  if (!manifest) return Fail(manifest.error());
  const std::string signature_url = manifest_url_ + std::string(kSignatureSuffix);
  ErrorOr<std::string> signature = FetchSmall(ctx, client, signature_url, kMaxSignatureSize, "signature");
  if (!signature) return Fail(signature.error());

  const std::string verify_error = fmt::format("unable to verify {}", Printable(manifest_url_));
  ErrorOr<std::string> comment = signature::Verify(*manifest, *signature, *keys_);
  if (!comment) return Wrap(verify_error, comment.error());
  if (ErrorOr<void> fresh = release::checkExpiry(*comment, std::chrono::system_clock::now()); !fresh) {
    return Wrap(verify_error, fresh.error());
  }
  ErrorOr<Manifest> entries = ParseManifest(*manifest);
  if (!entries) return Wrap(fmt::format("unable to read {}", Printable(manifest_url_)), entries.error());
  return entries;
}

ErrorOr<const Manifest*> SignedRelease::CachedManifest(const Context& ctx, http::Client& client) {
  // The optional tells whether a fetch was tried, the ErrorOr inside it how that ended. A first
  // call that fails because its ctx was cancelled is thus final too: a retry needs a new
  // SignedRelease.
  if (!manifest_) manifest_.emplace(Fetch(ctx, client));
  if (!*manifest_) return Fail(manifest_->error());
  // The pointer leads into manifest_, so it is valid only as long as this object.
  return &**manifest_;
}

ErrorOr<std::string> SignedRelease::PathOf(const std::string& url) const {
  ErrorOr<url::URL> release = url::Parse(manifest_url_);
  ErrorOr<url::URL> target = url::Parse(url);
  std::optional<std::string> path;
  if (release && target) {
    // Cuts the file name: in "/releases/SHA256SUMS" the last slash is at 9, so the first 10
    // characters, "/releases/", stay. Without a slash npos + 1 wraps to 0 and leaves an empty
    // path.
    release->Path = release->Path.substr(0, release->Path.rfind('/') + 1);
    path = download::PathBelowRoot(*release, *target);
  }
  // A URL that does not parse ends here as well, with the same message; dir is cut from the raw
  // text because release may hold no URL.
  if (!path) {
    const std::string dir = manifest_url_.substr(0, manifest_url_.rfind('/') + 1);
    return Fail(fmt::format("{} is not below the signed release {}", Printable(url), Printable(dir)));
  }
  return *path;
}

ErrorOr<ExpectedFile> SignedRelease::File(const Context& ctx, http::Client& client, const std::string& url) {
  ErrorOr<std::string> path = PathOf(url);
  if (!path) return Fail(path.error());
  ErrorOr<const Manifest*> all = CachedManifest(ctx, client);
  if (!all) return Fail(all.error());
  auto entry = (*all)->find(*path);
  if (entry == (*all)->end()) return Fail(fmt::format("{} is not in the signed manifest", Printable(*path)));
  return ExpectedFile{*path, entry->second.Sha256, entry->second.Size};
}

ErrorOr<ExpectedTree> SignedRelease::Tree(const Context& ctx, http::Client& client, const std::string& url) {
  ErrorOr<std::string> path = PathOf(url);
  if (!path) return Fail(path.error());
  ErrorOr<const Manifest*> all = CachedManifest(ctx, client);
  if (!all) return Fail(all.error());
  // The copy has its keys relative to path: for "web", "web/css/site.css" becomes "css/site.css",
  // while "web-old/index.html" does not match.
  Manifest below = entriesBelow(**all, *path);
  // A signed list that names nothing here (another channel's, or one for the
  // executables alone) vouches for no tree, not for an empty one.
  if (below.empty()) return Fail(fmt::format("nothing below {}/ is in the signed manifest", Printable(*path)));
  return ExpectedTree{*path, std::move(below)};
}

namespace {

// Fills options.Expected by lookup (File or Tree) on the client both use.
template <typename Options, typename Expected>
ErrorOr<void> ExpectFrom(const Context& ctx, SignedRelease* release, Options& options,
                         ErrorOr<Expected> (SignedRelease::*lookup)(const Context&, http::Client&,
                                                                    const std::string&)) {
  // Client and Expected stay as the caller set them.
  if (release == nullptr) return {};
  options.Client = download::ClientOrDefault(options.Client);
  ErrorOr<Expected> expected = (release->*lookup)(ctx, *options.Client, options.URL);
  if (!expected) return Fail(expected.error());
  options.Expected = *std::move(expected);
  return {};
}

}  // namespace

ErrorOr<void> expectSigned(const Context& ctx, SignedRelease* release, DownloadFileOptions& options) {
  return ExpectFrom(ctx, release, options, &SignedRelease::File);
}

ErrorOr<void> expectSigned(const Context& ctx, SignedRelease* release, DownloadDirectoryOptions& options) {
  return ExpectFrom(ctx, release, options, &SignedRelease::Tree);
}

ErrorOr<void> DownloadSigned(const Context& ctx, SignedRelease* release, DownloadFileOptions options) {
  if (auto expected = expectSigned(ctx, release, options); !expected) return expected;
  return download::DownloadFile(ctx, std::move(options));
}

ErrorOr<void> DownloadSigned(const Context& ctx, SignedRelease* release, DownloadDirectoryOptions options) {
  if (auto expected = expectSigned(ctx, release, options); !expected) return expected;
  return download::DownloadDirectory(ctx, std::move(options));
}

}  // namespace brinkvale::release
