// The expiry a release's signer writes into the signed trusted comment
// ("timestamp:<s>\texpires:<s>\tfile:SHA256SUMS"), so that an old release
// cannot be served as the latest forever.
#ifndef BRINKVALE_RELEASE_EXPIRY_H_
#define BRINKVALE_RELEASE_EXPIRY_H_

#include <chrono>
#include <string_view>

#include "base/error.h"

namespace brinkvale::release {

// Fails with "expired at <YYYY-MM-DD hh:mm:ss> UTC" when the trusted comment
// holds an "expires:<Unix seconds>" field that is not after now, and with
// "malformed expiry \"<field>\"" for a field that names an expiry in a form
// not read exactly: an expires field that is not decimal digits within
// int64_t, or any other field holding "expir" in any letter case
// ("Expires:1", "expires=1", "timestamp:1,expires:1", "expiry:1"), which
// would otherwise read as a comment that never expires. The first such field
// decides. Fields are separated by blanks and tabs; others are ignored.
// Without an expires field nothing expires.
ErrorOr<void> checkExpiry(std::string_view trusted_comment, std::chrono::system_clock::time_point now);

}  // namespace brinkvale::release

#endif  // BRINKVALE_RELEASE_EXPIRY_H_
