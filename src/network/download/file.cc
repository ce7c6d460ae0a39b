#include "network/download/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "base/console.h"
#include "base/files.h"
#include "base/printable.h"
#include "base/url.h"
#include "network/download/progress.h"

namespace brinkvale::download {
namespace {

constexpr std::chrono::seconds kDefaultTimeout(120);
constexpr size_t kCopyBufferSize = 256 * 1024;
constexpr mode_t kDefaultMode = 0755;

// Streams the body through the meter into fd with one fixed buffer.
ErrorOr<void> Copy(http::Response& body, downloadProgress& meter, int fd, const std::string& path) {
  auto buffer = std::make_unique<char[]>(kCopyBufferSize);
  while (true) {
    auto n = body.Read({buffer.get(), kCopyBufferSize});
    if (!n) return Fail(n.error());
    if (*n == 0) return {};
    meter.Write({buffer.get(), *n});
    if (auto written = WriteAll(fd, {buffer.get(), *n}, path); !written) return written;
  }
}

}  // namespace

std::string tempPattern(const std::string& pattern) {
  return pattern.empty() ? ".brinkvale-download-*" : pattern;
}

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

  const std::string dir = Dir(options.Destination);
  const std::string pattern = tempPattern(options.TempPattern);
  if (pattern.find('/') != std::string::npos) {
    return Wrap("unable to create temp installer file",
                Error(fmt::format("pattern {:?} contains a path separator", pattern)));
  }
  auto temp = CreateTempFile(dir, pattern);
  if (!temp) return Wrap("unable to create temp installer file", temp.error());
  ScopedRemoval removal(temp->path);

  auto meter = newDownloadProgress((*response)->content_length(), Stdout(), text);
  if (auto copied = Copy(**response, meter, temp->fd.get(), temp->path); !copied) {
    meter.newline();
    temp->fd.Reset();
    return Wrap("unable to save downloaded file", copied.error());
  }
  meter.finish();
  if (durability == Durability::kSynced) {
    if (auto synced = SyncFd(temp->fd.get(), temp->path); !synced) {
      return Wrap("unable to save downloaded file", synced.error());
    }
  }
  if (auto closed = temp->fd.Close(temp->path); !closed) {
    return Wrap("unable to close temp installer file", closed.error());
  }
  const mode_t mode = options.Mode == 0 ? kDefaultMode : options.Mode & 07777;
  if (::chmod(temp->path.c_str(), mode) != 0) {
    return Wrap("unable to make downloaded file executable", Error::System(errno, "chmod", temp->path));
  }
  const std::string install_error = "unable to install downloaded file to " + options.Destination;
  if (::rename(temp->path.c_str(), options.Destination.c_str()) != 0) {
    return Wrap(install_error,
                Error::System(errno, "rename", fmt::format("{} {}", temp->path, options.Destination)));
  }
  removal.Release();
  if (durability == Durability::kSynced) {
    if (auto synced = SyncDirectory(dir); !synced) {
      // A reported failure leaves nothing new in place, so the next run
      // does not take a file it cannot trust as installed.
      ::unlink(options.Destination.c_str());
      return Wrap(install_error, synced.error());
    }
  }
  return {};
}

}  // namespace brinkvale::download
