/*
 * Holds a download to a signed list of files. The manifest and its signature are fetched, the
 * signature and the expiry in its trusted comment are checked, and only then are the entries
 * parsed and kept for later lookups. A download's URL becomes a path relative to the manifest's
 * directory, which is looked up as one file or as a tree. The result goes into the download
 * options before the download starts, so a failed check stops it. With a null release the options
 * are used as given.
 */
#include "network/download/signed_release.h"

#include <time.h>

#include <charconv>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "base/printable.h"
#include "network/download/document.h"
#include "network/download/release.h"
#include "network/download/signed_release_internal.h"
#include "network/download/tree_path.h"

namespace brinkvale::download {
namespace {

constexpr std::string_view kManifestPath = "/releases/SHA256SUMS";
constexpr std::string_view kSignatureSuffix = ".minisig";
// A line of some 100 bytes per file: 16 MiB is far more than any release,
// and a server that sends more is broken or hostile.
constexpr size_t kMaxManifestSize = 16 * 1024 * 1024;
// Four short lines; minisign caps the trusted comment near 1 KiB.
constexpr size_t kMaxSignatureSize = 64 * 1024;

ErrorOr<std::string> FetchSmall(const Context& ctx, http::Client& client, const std::string& url, size_t limit,
                                std::string_view what) {
  const std::string failure = fmt::format("unable to fetch {}", Printable(url));
  ErrorOr<Document> fetched = FetchDocument(ctx, client, url, limit, what, {failure, failure});
  if (!fetched) return Fail(fetched.error());
  return std::move(fetched->body);
}

std::string UtcText(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  // gmtime_r fails when the year does not fit in tm_year; the raw number is shown then.
  if (gmtime_r(&t, &tm) == nullptr) return fmt::format("{} seconds after the epoch", seconds);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

// Walks the blank-separated fields of the trusted comment and tests those that start with
// "expires:", so with several of them the earliest decides. Other fields are passed over, and a
// comment without an expiry passes.
ErrorOr<void> CheckExpiry(std::string_view trusted_comment, std::chrono::system_clock::time_point now) {
  constexpr std::string_view kExpires = "expires:";
  // Fractions of a second are cut off: at 100.9 s this is 100, so "expires:101" still passes and
  // "expires:100" has expired.
  const int64_t now_seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  std::string_view rest = trusted_comment;
  while (true) {
    size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) return {};
    rest.remove_prefix(start);
    std::string_view field = rest.substr(0, rest.find_first_of(" \t"));
    rest.remove_prefix(field.size());
    if (!field.starts_with(kExpires)) continue;
    std::string_view value = field.substr(kExpires.size());
    int64_t expires = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), expires);
    // The whole value must be one non-negative decimal number: "12x" stops at the x, "-5" parses
    // but is below zero, and a number too big for int64_t sets ec. These fail instead of being
    // skipped like an unknown field.
    if (value.empty() || ec != std::errc() || end != value.data() + value.size() || expires < 0) {
      return Fail(fmt::format("malformed expiry \"{}\"", EscapeQuoted(field, '"')));
    }
    if (expires <= now_seconds) return Fail(fmt::format("expired at {}", UtcText(expires)));
  }
}

// A constructor cannot return an error, so keys_ holds a parse failure until Fetch reports it.
SignedRelease::SignedRelease(std::string_view keys, std::string manifest_url)
    : keys_(signature::ParsePublicKeys(keys)), manifest_url_(std::move(manifest_url)) {}

ErrorOr<Manifest> SignedRelease::Fetch(const Context& ctx, http::Client& client) const {
  if (!keys_) return Wrap("unable to read the trusted release keys", keys_.error());
  // Both bodies are read whole before anything is checked.
  ErrorOr<std::string> manifest = FetchSmall(ctx, client, manifest_url_, kMaxManifestSize, "manifest");
  if (!manifest) return Fail(manifest.error());
  // The signature lies beside the manifest: ".../SHA256SUMS" is signed by
  // ".../SHA256SUMS.minisig".
  const std::string signature_url = manifest_url_ + std::string(kSignatureSuffix);
  ErrorOr<std::string> signature = FetchSmall(ctx, client, signature_url, kMaxSignatureSize, "signature");
  if (!signature) return Fail(signature.error());

  const std::string verify_error = fmt::format("unable to verify {}", Printable(manifest_url_));
  // Success yields the trusted comment, which CheckExpiry reads next. Parsing waits until both
  // checks have passed, so ParseManifest gets no unverified bytes.
  ErrorOr<std::string> comment = signature::Verify(*manifest, *signature, *keys_);
  if (!comment) return Wrap(verify_error, comment.error());
  if (ErrorOr<void> fresh = CheckExpiry(*comment, std::chrono::system_clock::now()); !fresh) {
    return Wrap(verify_error, fresh.error());
  }
  ErrorOr<Manifest> entries = ParseManifest(*manifest);
  if (!entries) return Wrap(fmt::format("unable to read {}", Printable(manifest_url_)), entries.error());
  return entries;
}

// Fetches on first use and keeps the outcome, a failure included: later calls get the same error
// without a new fetch. The pointer returned leads into manifest_, so it must not outlive this
// object.
ErrorOr<const Manifest*> SignedRelease::CachedManifest(const Context& ctx, http::Client& client) {
  if (!manifest_) manifest_.emplace(Fetch(ctx, client));
  if (!*manifest_) return Fail(manifest_->error());
  return &**manifest_;
}

// Gives the name to look up in the manifest for url, relative to the directory the manifest is in:
// with the manifest at /releases/SHA256SUMS, /releases/web/index.html becomes "web/index.html".
ErrorOr<std::string> SignedRelease::PathOf(const std::string& url) const {
  ErrorOr<url::URL> release = url::Parse(manifest_url_);
  ErrorOr<url::URL> target = url::Parse(url);
  std::optional<std::string> path;
  if (release && target) {
    release->path = release->path.substr(0, release->path.rfind('/') + 1);
    path = relativeReleasePath(*release, *target);
  }
  // Unset when either URL did not parse as well as when url lies elsewhere, so both cases end in
  // the same message.
  if (!path) {
    const std::string dir = manifest_url_.substr(0, manifest_url_.rfind('/') + 1);
    return Fail(fmt::format("{} is not below the signed release {}", Printable(url), Printable(dir)));
  }
  return *path;
}

ErrorOr<ExpectedFile> SignedRelease::File(const Context& ctx, http::Client& client, const std::string& url) {
  // Comes before the manifest is needed, so a URL outside the release fails without network
  // traffic.
  ErrorOr<std::string> path = PathOf(url);
  if (!path) return Fail(path.error());
  ErrorOr<const Manifest*> all = CachedManifest(ctx, client);
  if (!all) return Fail(all.error());
  auto entry = (*all)->find(*path);
  // A file the list does not name is an error, never a file without a checksum.
  if (entry == (*all)->end()) return Fail(fmt::format("{} is not in the signed manifest", Printable(*path)));
  return ExpectedFile{*path, entry->second.sha256, entry->second.size};
}

// PathOf drops a trailing slash, so ".../web/" and ".../web" both look below "web".
ErrorOr<ExpectedTree> SignedRelease::Tree(const Context& ctx, http::Client& client, const std::string& url) {
  ErrorOr<std::string> path = PathOf(url);
  if (!path) return Fail(path.error());
  ErrorOr<const Manifest*> all = CachedManifest(ctx, client);
  if (!all) return Fail(all.error());
  Manifest below = EntriesBelow(**all, *path);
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
  if (release == nullptr) return {};
  // Stored in options even if the lookup then fails; Expected changes only on success.
  options.Client = ClientOrDefault(options.Client);
  ErrorOr<Expected> expected = (release->*lookup)(ctx, *options.Client, options.URL);
  if (!expected) return Fail(expected.error());
  options.Expected = *std::move(expected);
  return {};
}

}  // namespace

ErrorOr<void> ExpectSigned(const Context& ctx, SignedRelease* release, DownloadFileOptions& options) {
  return ExpectFrom(ctx, release, options, &SignedRelease::File);
}

ErrorOr<void> ExpectSigned(const Context& ctx, SignedRelease* release, DownloadDirectoryOptions& options) {
  return ExpectFrom(ctx, release, options, &SignedRelease::Tree);
}

// options is a copy, so what is filled in here does not reach the caller's object. The early
// return keeps DownloadFile from running after a failed lookup.
ErrorOr<void> DownloadSigned(const Context& ctx, SignedRelease* release, DownloadFileOptions options) {
  if (auto expected = ExpectSigned(ctx, release, options); !expected) return expected;
  return DownloadFile(ctx, std::move(options));
}

ErrorOr<void> DownloadSigned(const Context& ctx, SignedRelease* release, DownloadDirectoryOptions options) {
  if (auto expected = ExpectSigned(ctx, release, options); !expected) return expected;
  return DownloadDirectory(ctx, std::move(options));
}

// Builds one release on the first call, so callers share its cached manifest. Keys of nothing but
// blanks and newlines give nullptr, which ExpectSigned takes as nothing to check.
std::shared_ptr<SignedRelease> DefaultSignedRelease() {
  static const std::shared_ptr<SignedRelease> release =
      ReleaseKeys().find_first_not_of(" \t\n") == std::string_view::npos
          ? nullptr
          : std::make_shared<SignedRelease>(ReleaseKeys(), ReleaseURL(kManifestPath));
  return release;
}

}  // namespace brinkvale::download
