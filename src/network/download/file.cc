#include "network/download/file.h"

#include <memory>
#include <optional>

#include <fmt/format.h>

#include "base/console.h"
#include "base/digest.h"
#include "base/files.h"
#include "base/printable.h"
#include "base/url.h"
#include "network/download/progress.h"

namespace brinkvale::download {
namespace {

constexpr std::chrono::seconds kDefaultTimeout(120);
constexpr size_t kCopyBufferSize = 256 * 1024;
constexpr mode_t kDefaultMode = 0755;

// Streams the body through the meter (and the hash, when there is one) into
// fd with one fixed buffer.
ErrorOr<void> Copy(http::Response& body, downloadProgress& meter, Sha256* sha, int fd, const std::string& path) {
  auto buffer = std::make_unique<char[]>(kCopyBufferSize);
  while (true) {
    auto n = body.Read({buffer.get(), kCopyBufferSize});
    if (!n) return Fail(n.error());
    if (*n == 0) return {};
    meter.Write({buffer.get(), *n});
    if (sha != nullptr) sha->Update({buffer.get(), *n});
    if (auto written = WriteAll(fd, {buffer.get(), *n}, path); !written) return written;
  }
}

std::string tempPattern(const std::string& pattern) { return pattern.empty() ? ".brinkvale-download-*" : pattern; }

// A verification failure, told apart from a failed write by its kind.
ErrorOr<void> CheckDigest(Sha256& sha, const ExpectedFile& expected) {
  std::string actual = sha.HexDigest();
  if (actual == expected.sha256) return {};
  return Fail(Error::OfKind(Error::Kind::kVerification, 0,
                            fmt::format("{} has SHA-256 {}, the signed manifest says {}", Printable(expected.name),
                                        actual, expected.sha256)));
}

}  // namespace

std::string label(const std::string& label) { return label.empty() ? "Downloading" : label; }

std::shared_ptr<http::Client> client(const std::shared_ptr<http::Client>& client) {
  return client ? client : http::NewClient(kDefaultTimeout);
}

ErrorOr<void> DownloadFile(const Context& ctx, DownloadFileOptions options) {
  return downloadFile(ctx, std::move(options), Durability::kSynced);
}

ErrorOr<void> downloadFile(const Context& ctx, DownloadFileOptions options, Durability durability) {
  if (options.URL.empty()) return Fail("download URL is required");
  if (options.Destination.empty()) return Fail("destination path is required");
  const std::string text = label(options.Label);
  Stdout().Print("{} from {}\n", text, Printable(options.URL));

  // The request is made for the URL as parsed (by the same rules as every
  // listed link), not for curl's own reading of the text.
  ErrorOr<url::URL> parsed = url::Parse(options.URL);
  if (!parsed) return Wrap("unable to create download request", parsed.error());
  auto response = client(options.Client)->Get(ctx, parsed->String());
  if (!response) return Wrap("unable to download file", response.error());
  // The body closes when *response goes, after the temporary file's removal.
  if ((*response)->status_code() != 200) return Fail("unable to download file: " + (*response)->status());

  auto meter = newDownloadProgress((*response)->content_length(), Stdout(), text);
  std::optional<Sha256> sha;
  if (options.Expected) sha.emplace();
  auto copy = [&](int fd, const std::string& temp_path) -> ErrorOr<void> {
    if (ErrorOr<void> copied = Copy(**response, meter, sha ? &*sha : nullptr, fd, temp_path); !copied) {
      meter.newline();
      return copied;
    }
    meter.finish();
    // Before the flush and the rename: a mismatch leaves nothing in place.
    if (sha) return CheckDigest(*sha, *options.Expected);
    return {};
  };
  const ReplaceFileOptions replace{
      .temp_pattern = tempPattern(options.TempPattern),
      .mode = options.Mode == 0 ? kDefaultMode : options.Mode,
      .mode_rule = ModeRule::kExact,
      .durability = durability,
  };
  auto replaced = ReplaceFile(options.Destination, replace, copy);
  if (replaced) return {};
  Error& error = replaced.error().error;
  switch (replaced.error().step) {
    case ReplaceStep::kCreate: return Wrap("unable to create temp installer file", std::move(error));
    case ReplaceStep::kMode: return Wrap("unable to make downloaded file executable", std::move(error));
    case ReplaceStep::kWrite:
      if (error.Is(Error::Kind::kVerification)) return Wrap("unable to verify downloaded file", std::move(error));
      [[fallthrough]];
    case ReplaceStep::kFlush: return Wrap("unable to save downloaded file", std::move(error));
    case ReplaceStep::kClose: return Wrap("unable to close temp installer file", std::move(error));
    case ReplaceStep::kRename:
    case ReplaceStep::kFlushDirectory: break;
  }
  return Wrap("unable to install downloaded file to " + options.Destination, std::move(error));
}

}  // namespace brinkvale::download
