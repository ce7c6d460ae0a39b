// Compiled into each executable on its own, with the keys that executable
// trusts, so one library serves builds with different keys.
#include "network/download/signed_release.h"

#ifndef BRINKVALE_RELEASE_KEYS
#error "BRINKVALE_RELEASE_KEYS must be defined (empty for a build that verifies nothing)"
#endif

namespace brinkvale::download {

std::string_view ReleaseKeys() { return BRINKVALE_RELEASE_KEYS; }

}  // namespace brinkvale::download
