#include "network/download/mirror.h"

namespace brinkvale::download {

// Placeholder until the mirror lands.
ErrorOr<void> DownloadDirectory(const Context&, DownloadDirectoryOptions) {
  return Fail("directory download is not available yet");
}

}  // namespace brinkvale::download
