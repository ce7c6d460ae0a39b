// The libcurl implementation of http::Client. Certificates are always
// verified; a redirect never leaves HTTPS once a request started there, and
// only http and https are ever followed.
#ifndef BRINKVALE_NETWORK_HTTP_CURL_CLIENT_H_
#define BRINKVALE_NETWORK_HTTP_CURL_CLIENT_H_

#include <chrono>
#include <memory>
#include <string>

#include "network/http/http_client.h"

namespace brinkvale::http {

struct CurlClientOptions {
  // Whole-request limit: connect, redirects and reading the whole body.
  std::chrono::milliseconds Timeout{kDefaultTimeout};
  // Authorities trusted instead of the system's; empty in the installer (a
  // test's own authority, or brinkvale-fetch's --cacert, otherwise).
  std::string CAFile;
};

// The client with these options; NewClient is this with the system's
// authorities.
std::shared_ptr<Client> NewCurlClient(CurlClientOptions options);

// A client trusting ca_file (a test's own authority) in place of the
// system's; for tests only.
std::shared_ptr<Client> NewClientForTesting(std::chrono::milliseconds timeout, std::string ca_file);

}  // namespace brinkvale::http

#endif  // BRINKVALE_NETWORK_HTTP_CURL_CLIENT_H_
