// The wording of a step's "Download" check.
#ifndef BRINKVALE_STEPS_DOWNLOAD_DETAILS_H_
#define BRINKVALE_STEPS_DOWNLOAD_DETAILS_H_

#include <memory>
#include <string>

#include "release/signed_release.h"

namespace brinkvale::steps {

// The "Download" check's details: url, and when release is set, that the
// download matched the signed manifest.
std::string DownloadDetails(const std::string& url, const std::shared_ptr<release::SignedRelease>& release);

}  // namespace brinkvale::steps

#endif  // BRINKVALE_STEPS_DOWNLOAD_DETAILS_H_
