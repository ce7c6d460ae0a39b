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

constexpr size_t kCopyBufferSize = 256 * 1024;
constexpr mode_t kDefaultMode = 0755;
// From this size (or an unknown one) a verified body is hashed beside the
// copy rather than in it; below, a thread costs more than it saves.
constexpr size_t kBackgroundHashSize = 4 * 1024 * 1024;

Error Unverified(const ExpectedFile& expected, std::string what) {
  return Error::OfKind(Error::Kind::kVerification, 0, fmt::format("{} {}", Printable(expected.Name), what));
}

// Streams the body through the meter into fd with one fixed buffer. With
// expected set, the body is hashed on the way and its digest left in
// sha256; a large body is hashed on a thread of its own with a second
// buffer, so that hashing one chunk overlaps with receiving and writing the
// next. With a signed size, a chunk that would take the file past it is
// refused before it is written, and a body that ends short at its end.
ErrorOr<void> Copy(http::Response& body, downloadProgress& meter, int fd, const std::string& path,
                   const ExpectedFile* expected, std::string& sha256) {
  // -1: no signed size.
  const int64_t limit = expected != nullptr && expected->Size ? *expected->Size : -1;
  // The body's size as far as it is known before it arrives: announced, else
  // signed (an announced size other than the signed one never gets here).
  const int64_t known = body.content_length() >= 0 ? body.content_length() : limit;
  const bool background = expected != nullptr && (known < 0 || known >= static_cast<int64_t>(kBackgroundHashSize));
  auto buffers = std::make_unique<char[]>(kCopyBufferSize * (background ? 2 : 1));
  // After the buffers: the thread is joined before they go.
  std::optional<Sha256> sha;
  std::optional<BackgroundSha256> background_sha;
  if (background) {
    background_sha.emplace();
  } else if (expected != nullptr) {
    sha.emplace();
  }
  // Reads land one after another in the current buffer and are written at
  // once; a full buffer goes to the hash thread, whose Submit waits for the
  // buffer before, so the other buffer is free to fill next.
  char* current = buffers.get();
  size_t filled = 0;
  int64_t total = 0;
  auto hand_over = [&] {
    background_sha->Submit({current, filled});
    current = current == buffers.get() ? buffers.get() + kCopyBufferSize : buffers.get();
    filled = 0;
  };
  while (true) {
    auto n = body.Read({current + filled, kCopyBufferSize - filled});
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    if (limit >= 0 && static_cast<int64_t>(*n) > limit - total) {
      return Fail(Unverified(*expected, fmt::format("runs past the {} bytes the signed manifest says", limit)));
    }
    total += static_cast<int64_t>(*n);
    const std::string_view piece(current + filled, *n);
    meter.Write(piece);
    if (sha) sha->Update(piece);
    if (auto written = WriteAll(fd, piece, path); !written) return written;
    filled = sha || !background_sha ? 0 : filled + *n;
    if (filled == kCopyBufferSize) hand_over();
  }
  if (limit >= 0 && total != limit) {
    return Fail(Unverified(*expected, fmt::format("has {} bytes, the signed manifest says {}", total, limit)));
  }
  if (background_sha && filled > 0) hand_over();
  if (background_sha) sha256 = background_sha->HexDigest();
  if (sha) sha256 = sha->HexDigest();
  return {};
}

// A verification failure, told apart from a failed write by its kind.
ErrorOr<void> CheckDigest(const std::string& actual, const ExpectedFile& expected) {
  if (actual == expected.Sha256) return {};
  return Fail(
      Unverified(expected, fmt::format("has SHA-256 {}, the signed manifest says {}", actual, expected.Sha256)));
}

}  // namespace

std::string tempPattern(const std::string& pattern) { return pattern.empty() ? ".brinkvale-download-*" : pattern; }

std::string labelOrDefault(const std::string& label) { return label.empty() ? "Downloading" : label; }

std::shared_ptr<http::Client> ClientOrDefault(const std::shared_ptr<http::Client>& client) {
  return client ? client : http::NewClient(http::kDefaultTimeout);
}

ErrorOr<void> DownloadFile(const Context& ctx, DownloadFileOptions options) {
  return downloadFileWith(ctx, std::move(options), Durability::kSynced);
}

ErrorOr<void> downloadFileWith(const Context& ctx, DownloadFileOptions options, Durability durability) {
  if (options.URL.empty()) return Fail("download URL is required");
  if (options.Destination.empty()) return Fail("destination path is required");
  const std::string text = labelOrDefault(options.Label);
  Stdout().Print("{} from {}\n", text, Printable(options.URL));

  // The request is made for the URL as parsed (by the same rules as every
  // listed link), not for curl's own reading of the text.
  ErrorOr<url::URL> parsed = url::Parse(options.URL);
  if (!parsed) return Wrap("unable to create download request", parsed.error());
  auto response = ClientOrDefault(options.Client)->Get(ctx, parsed->String());
  if (!response) return Wrap("unable to download file", response.error());
  // The body closes when *response goes, after the temporary file's removal.
  if ((*response)->status_code() != 200) return Fail("unable to download file: " + (*response)->status());
  const int64_t announced = (*response)->content_length();
  if (options.Expected && options.Expected->Size && announced >= 0 && announced != *options.Expected->Size) {
    return Wrap("unable to verify downloaded file",
                Unverified(*options.Expected, fmt::format("is announced as {} bytes, the signed manifest says {}",
                                                          announced, *options.Expected->Size)));
  }

  auto meter = newDownloadProgress((*response)->content_length(), Stdout(), text);
  std::string sha256;
  auto copy = [&](int fd, const std::string& temp_path) -> ErrorOr<void> {
    const ExpectedFile* expected = options.Expected ? &*options.Expected : nullptr;
    if (ErrorOr<void> copied = Copy(**response, meter, fd, temp_path, expected, sha256); !copied) {
      meter.Newline();
      return copied;
    }
    meter.Finish();
    // Before the flush and the rename: a mismatch leaves nothing in place.
    if (options.Expected) return CheckDigest(sha256, *options.Expected);
    return {};
  };
  const ReplaceFileOptions replace{
      .TempPattern = tempPattern(options.TempPattern),
      .Mode = options.Mode == 0 ? kDefaultMode : options.Mode,
      .ModeRule = ModeRule::kExact,
      .Durability = durability,
  };
  auto replaced = ReplaceFile(options.Destination, replace, copy);
  if (replaced) return {};
  Error& error = replaced.error().Error;
  switch (replaced.error().Step) {
    case ReplaceStep::kCreate: return Wrap("unable to create temp installer file", std::move(error));
    case ReplaceStep::kMode: return Wrap("unable to make downloaded file executable", std::move(error));
    case ReplaceStep::kWrite:
      if (error.Is(Error::Kind::kVerification)) return Wrap("unable to verify downloaded file", std::move(error));
      // Out of time is the transfer's failure, not the file's.
      if (error.Is(Error::Kind::kTimeout)) return Wrap("unable to download file", std::move(error));
      [[fallthrough]];
    case ReplaceStep::kFlush: return Wrap("unable to save downloaded file", std::move(error));
    case ReplaceStep::kClose: return Wrap("unable to close temp installer file", std::move(error));
    case ReplaceStep::kRename:
    case ReplaceStep::kFlushDirectory: break;
  }
  return Wrap("unable to install downloaded file to " + Printable(options.Destination), std::move(error));
}

}  // namespace brinkvale::download
