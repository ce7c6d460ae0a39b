// What only progress.cc and its tests use: the pieces of the meter's line.
#ifndef BRINKVALE_NETWORK_DOWNLOAD_PROGRESS_INTERNAL_H_
#define BRINKVALE_NETWORK_DOWNLOAD_PROGRESS_INTERNAL_H_

#include <cstdint>
#include <string>

namespace brinkvale::download {

// "1023 B", "1.5 KB", "1024.0 KB", "1.0 MB", ... "1.0 PB"; powers of 1024.
std::string formatBytes(int64_t n);
// "[", percentage*30/100 "#" cells, the rest "-", "]": 32 characters.
std::string progressBar(int percentage);

}  // namespace brinkvale::download

#endif  // BRINKVALE_NETWORK_DOWNLOAD_PROGRESS_INTERNAL_H_
