// Developer tool: fetches one release file, or with --tree a whole release
// directory, the way the installer does. Never installed. With --keys, as a
// build with those keys: the signed manifest is fetched from the URL's
// origin + release::kManifest, the URL must lie below release::kDirectory,
// and the file or tree must match the manifest's entries. The build's own
// settings play no part.
//
//   brinkvale-fetch [--tree] [--cacert FILE] [--timeout SECONDS] [--keys 'KEY ...'] URL DEST
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/console.h"
#include "base/process_boundary.h"
#include "base/url.h"
#include "network/download/file.h"
#include "network/download/mirror.h"
#include "network/http/curl_client.h"
#include "release/layout.h"
#include "release/signed_release.h"

namespace {

using namespace brinkvale;

int Usage() {
  Stderr().Write("usage: brinkvale-fetch [--tree] [--cacert FILE] [--timeout SECONDS] [--keys 'KEY ...'] URL DEST\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // As the installer: a reader that goes away fails a write, not the fetch.
  brinkvale::PrepareProcessBoundary();
  bool tree = false;
  std::string cacert;
  std::optional<std::string> keys;
  long timeout = http::kDefaultTimeout.count();
  std::string positional[2];
  int count = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--tree") {
      tree = true;
    } else if ((arg == "--cacert" || arg == "--timeout" || arg == "--keys") && i + 1 < argc) {
      std::string value = argv[++i];
      if (arg == "--keys") {
        keys = value;
      } else if (arg == "--cacert") {
        cacert = value;
      } else {
        char* end = nullptr;
        timeout = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || timeout <= 0) return Usage();
      }
    } else if (!arg.starts_with("--") && count < 2) {
      positional[count++] = std::string(arg);
    } else {
      return Usage();
    }
  }
  if (count != 2) return Usage();

  auto client = http::NewCurlClient({.Timeout = std::chrono::seconds(timeout), .CAFile = cacert});
  std::optional<release::SignedRelease> signed_release;
  if (keys) {
    ErrorOr<url::URL> parsed = url::Parse(positional[0]);
    if (!parsed) {
      Stderr().Print("invalid URL: {}\n", parsed.error().message());
      return 1;
    }
    parsed->Path = release::kManifest;
    parsed->Userinfo.reset();
    parsed->Query.reset();
    parsed->Fragment.reset();
    signed_release.emplace(*keys, parsed->String());
  }
  release::SignedRelease* verify = signed_release ? &*signed_release : nullptr;
  auto fetch = [&](auto options) {
    options.Client = client;
    options.URL = positional[0];
    options.Destination = positional[1];
    return release::DownloadSigned(Context(), verify, std::move(options));
  };
  ErrorOr<void> result = tree ? fetch(download::DownloadDirectoryOptions{}) : fetch(download::DownloadFileOptions{});
  if (!result) {
    Stderr().Print("{}\n", result.error().message());
    return 1;
  }
  return 0;
}
