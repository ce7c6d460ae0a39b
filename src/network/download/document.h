// A small document fetched over HTTP and read whole into memory, bounded in
// size: a listing page, a manifest, its signature.
#ifndef BRINKVALE_NETWORK_DOWNLOAD_DOCUMENT_H_
#define BRINKVALE_NETWORK_DOWNLOAD_DOCUMENT_H_

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "network/http/http_client.h"

namespace brinkvale::download {

// A small document read whole, and the URL that answered it.
struct Document {
  std::string Body;
  std::string URL;
};

// How FetchDocument's failures begin, in its caller's words.
struct FetchWording {
  std::string request;  // the request failed, or answered other than 200
  std::string read;     // the body failed, or was too large
};

// GETs url and reads its whole body. Fails with "<request>: <cause>" or
// "<request>: <status>" ("404 Not Found"), and with "<read>: <cause>", or
// "<read>: <what> larger than <limit> bytes" as soon as the response
// announces or delivers more.
ErrorOr<Document> FetchDocument(const Context& ctx, http::Client& client, const std::string& url, size_t limit,
                                std::string_view what, const FetchWording& wording);

}  // namespace brinkvale::download

#endif  // BRINKVALE_NETWORK_DOWNLOAD_DOCUMENT_H_
