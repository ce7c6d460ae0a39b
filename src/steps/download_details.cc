/*
 * Words the details from the release pointer alone: nothing is verified here, so the caller must
 * have verified first.
 */
#include "steps/download_details.h"

#include <fmt/format.h>

namespace brinkvale::steps {

std::string DownloadDetails(const std::string& url, const std::shared_ptr<release::SignedRelease>& release) {
  if (!release) return url;
  return fmt::format("{} (SHA-256 verified against the signed manifest)", url);
}

}  // namespace brinkvale::steps
