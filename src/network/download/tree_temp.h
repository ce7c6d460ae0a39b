// The name of the mirror's temporary tree, built beside its destination and
// renamed into place whole; the temporary files inside it are named alike.
// A step that mirrors clears what an interrupted run left by this name.
#ifndef BRINKVALE_NETWORK_DOWNLOAD_TREE_TEMP_H_
#define BRINKVALE_NETWORK_DOWNLOAD_TREE_TEMP_H_

namespace brinkvale::download {

inline constexpr char kTreeTempPattern[] = ".brinkvale-web-*";

}  // namespace brinkvale::download

#endif  // BRINKVALE_NETWORK_DOWNLOAD_TREE_TEMP_H_
