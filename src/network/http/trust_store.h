// Where this system keeps its trusted certificate authorities. Each
// distribution family keeps them elsewhere; the first that exists wins.
#ifndef BRINKVALE_NETWORK_HTTP_TRUST_STORE_H_
#define BRINKVALE_NETWORK_HTTP_TRUST_STORE_H_

#include <optional>
#include <string>
#include <string_view>

namespace brinkvale::http {

struct TrustStore {
  std::string bundle;     // a PEM file of authorities, or empty
  std::string directory;  // a hashed certificate directory, or empty
};

// The first bundle that exists, else the first directory that holds
// anything (an empty one is what a system keeps after its CA certificates
// were removed); nullopt if none. root is prepended to every candidate
// (empty in the program).
std::optional<TrustStore> FindTrustStore(std::string_view root = {});

// What an administrator is told when FindTrustStore finds nothing.
inline constexpr std::string_view kNoTrustStore =
    "no trusted certificate authorities on this system (no CA bundle such as "
    "/etc/ssl/certs/ca-certificates.crt, no certificate in /etc/ssl/certs); "
    "install the ca-certificates package";

}  // namespace brinkvale::http

#endif  // BRINKVALE_NETWORK_HTTP_TRUST_STORE_H_
