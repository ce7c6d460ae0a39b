// Where an HTTP redirect leads: its Location resolved against the URL of the
// hop that sent it, and the rule on which targets a client may follow.
#ifndef BRINKVALE_NETWORK_HTTP_REDIRECT_H_
#define BRINKVALE_NETWORK_HTTP_REDIRECT_H_

#include <string>

#include "base/error.h"

namespace brinkvale::http {

// Which schemes a redirect may lead to.
enum class RedirectSchemes {
  kHttpOrHttps,  // a request that started on plain HTTP
  kHttpsOnly,    // a request that started on HTTPS never drops to HTTP
};

// The URL a redirect from hop leads to: location, as the server sent it,
// resolved against hop as an RFC 3986 reference, without its fragment (that
// belongs to the client, never the request). The result is an http or https
// URL with a host, of the schemes allowed, whose text parses back to itself.
// Fails with "redirect to <target> refused: <reason>", the target printable
// (the server's text, escaped), when location (or hop) does not parse or the
// target is not one to follow ("protocol not supported").
ErrorOr<std::string> RedirectTarget(const std::string& hop, const std::string& location, RedirectSchemes schemes);

}  // namespace brinkvale::http

#endif  // BRINKVALE_NETWORK_HTTP_REDIRECT_H_
