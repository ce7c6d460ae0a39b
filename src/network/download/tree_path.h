// Which links of a mirrored tree lie inside it, and where below its root.
#ifndef BRINKVALE_NETWORK_DOWNLOAD_TREE_PATH_H_
#define BRINKVALE_NETWORK_DOWNLOAD_TREE_PATH_H_

#include <optional>
#include <string>

#include "base/url.h"

namespace brinkvale::download {

// The path of target relative to root, decoded and cleaned, when target lies
// strictly below root on the same scheme and host; nullopt otherwise. An
// accepted path is never absolute, ".", above the root, or cut short by a
// NUL byte.
std::optional<std::string> relativeReleasePath(const url::URL& root, const url::URL& target);

// The same answer, for other modules: a signed release finds a file's place in
// its tree by the rule the mirror walks the tree by.
inline std::optional<std::string> PathBelowRoot(const url::URL& root, const url::URL& target) {
  return relativeReleasePath(root, target);
}

}  // namespace brinkvale::download

#endif  // BRINKVALE_NETWORK_DOWNLOAD_TREE_PATH_H_
