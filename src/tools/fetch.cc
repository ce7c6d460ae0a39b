// Developer tool: fetches one release file, or with --tree a whole release
// directory, the way the installer does. Never installed.
//
//   brinkvale-fetch [--tree] [--cacert FILE] [--timeout SECONDS] URL DEST
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/console.h"
#include "base/curl_client.h"
#include "base/process_boundary.h"
#include "network/download/file.h"
#include "network/download/mirror.h"

namespace {

using namespace brinkvale;

int Usage() {
  Stderr().Write("usage: brinkvale-fetch [--tree] [--cacert FILE] [--timeout SECONDS] URL DEST\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // As the installer: a reader that goes away fails a write, not the fetch.
  brinkvale::PrepareProcessBoundary();
  bool tree = false;
  std::string cacert;
  long timeout = 120;
  std::string positional[2];
  int count = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--tree") {
      tree = true;
    } else if ((arg == "--cacert" || arg == "--timeout") && i + 1 < argc) {
      std::string value = argv[++i];
      if (arg == "--cacert") {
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

  auto client = http::NewCurlClient({.timeout = std::chrono::seconds(timeout), .ca_file = cacert});
  ErrorOr<void> result;
  if (tree) {
    download::DownloadDirectoryOptions options;
    options.Client = client;
    options.URL = positional[0];
    options.Destination = positional[1];
    result = download::DownloadDirectory(Context(), options);
  } else {
    download::DownloadFileOptions options;
    options.Client = client;
    options.URL = positional[0];
    options.Destination = positional[1];
    result = download::DownloadFile(Context(), options);
  }
  if (!result) {
    Stderr().Print("{}\n", result.error().message());
    return 1;
  }
  return 0;
}
