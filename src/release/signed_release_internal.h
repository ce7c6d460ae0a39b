// What only signed_release.cc and its tests use.
#ifndef BRINKVALE_RELEASE_SIGNED_RELEASE_INTERNAL_H_
#define BRINKVALE_RELEASE_SIGNED_RELEASE_INTERNAL_H_

#include <chrono>
#include <string_view>

#include "base/error.h"

namespace brinkvale::release {

// Fails with "expired at <YYYY-MM-DD hh:mm:ss> UTC" when the trusted comment
// holds an "expires:<Unix seconds>" field that is not after now, and with
// "malformed expiry \"<field>\"" for an expires field that is no number.
// Other fields are ignored; without an expires field nothing expires.
ErrorOr<void> CheckExpiry(std::string_view trusted_comment, std::chrono::system_clock::time_point now);

}  // namespace brinkvale::release

#endif  // BRINKVALE_RELEASE_SIGNED_RELEASE_INTERNAL_H_
