/*
 * Resolves a redirect's location against the hop that sent it, clears the fragment, and hands back
 * the text only if the resolved URL has an allowed scheme and a named host. Both checks run after
 * resolution, so a relative location is judged by the scheme and host it takes from the hop.
 */
#include "network/http/redirect.h"

#include <string_view>

#include <fmt/format.h>

#include "base/printable.h"
#include "base/url.h"

namespace brinkvale::http {
namespace {

// The host without its port and the brackets of an IP literal: "" for
// "[]:443" and ":443", which name no host.
std::string_view HostName(std::string_view host) {
  // For "[]:443" find gives 1, so the length is 0 and the name comes out empty.
  if (host.starts_with('[')) return host.substr(1, host.find(']') - 1);
  // Without a colon find gives npos, and substr then keeps the whole host.
  return host.substr(0, host.find(':'));
}

}  // namespace

ErrorOr<std::string> RedirectTarget(const std::string& hop, const std::string& location, RedirectSchemes schemes) {
  ErrorOr<url::URL> base = url::Parse(hop);
  ErrorOr<url::URL> ref = url::Parse(location);
  if (!base || !ref) {
    return Fail(fmt::format("redirect to {} refused: {}", Printable(location),
                            Printable(base ? ref.error().message() : base.error().message())));
  }
  url::URL next = base->ResolveReference(*ref);
  next.Fragment.reset();
  const std::string text = next.String();
  const bool allowed = next.Scheme == "https" || (schemes == RedirectSchemes::kHttpOrHttps && next.Scheme == "http");
  if (!allowed || HostName(next.Host).empty()) {
    return Fail(fmt::format("redirect to {} refused: protocol not supported", Printable(text)));
  }
  return text;
}

}  // namespace brinkvale::http
