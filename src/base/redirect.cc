/*
 * Resolves a redirect's location against the URL that sent it and returns the absolute text, or an
 * error unless the result has a host and a scheme that schemes permits.
 */
#include "base/redirect.h"

#include <fmt/format.h>

#include "base/printable.h"
#include "base/url.h"

namespace brinkvale::http {

ErrorOr<std::string> RedirectTarget(const std::string& hop, const std::string& location, RedirectSchemes schemes) {
  ErrorOr<url::URL> base = url::Parse(hop);
  ErrorOr<url::URL> ref = url::Parse(location);
  if (!base || !ref) {
    return Fail(fmt::format("redirect to {} refused: {}", Printable(location),
                            Printable(base ? ref.error().message() : base.error().message())));
  }
  url::URL next = base->ResolveReference(*ref);
  // Dropped before the text is built, so neither the returned URL nor the refusal below carries a
  // fragment.
  next.fragment.reset();
  const std::string text = next.String();
  const bool allowed = next.scheme == "https" || (schemes == RedirectSchemes::kHttpOrHttps && next.scheme == "http");
  if (!allowed || next.host.empty()) {
    return Fail(fmt::format("redirect to {} refused: protocol not supported", Printable(text)));
  }
  return text;
}

}  // namespace brinkvale::http
