// Fuzzes RedirectTarget with the input as a server's Location, against hops
// of either scheme and under both scheme rules. Whatever is accepted must be
// an http or https URL with a host name, never http under kHttpsOnly, without
// a fragment, and read back as the same text; a refusal shows no control
// byte of the server's.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "base/redirect.h"
#include "base/url.h"

namespace {

using brinkvale::http::RedirectSchemes;

void Check(bool holds, std::string_view what, std::string_view hop, std::string_view location, std::string_view got) {
  if (holds) return;
  std::fprintf(stderr, "redirect target %.*s\n  hop: %.*s\n  location: %.*s\n  got: %.*s\n",
               static_cast<int>(what.size()), what.data(), static_cast<int>(hop.size()), hop.data(),
               static_cast<int>(location.size()), location.data(), static_cast<int>(got.size()), got.data());
  __builtin_trap();
}

// A host name before any port: not "", ":443", "[]" or "[]:443".
bool NamesAHost(std::string_view host) { return !host.empty() && !host.starts_with(':') && !host.starts_with("[]"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string location(reinterpret_cast<const char*>(data), size);
  for (const std::string hop :
       {"https://releases.brinkvale.io/releases/web/", "http://127.0.0.1:8080/a/b/c?q=1", "https://[::1]:8443/x;p/y"}) {
    std::optional<std::string> https_only;
    for (RedirectSchemes schemes : {RedirectSchemes::kHttpsOnly, RedirectSchemes::kHttpOrHttps}) {
      auto target = brinkvale::http::RedirectTarget(hop, location, schemes);
      if (!target) {
        const std::string& message = target.error().message();
        Check(message.starts_with("redirect to "), "refusal without its prefix", hop, location, message);
        for (unsigned char c : message)
          Check(c >= 0x20 && c != 0x7f, "refusal with a control byte", hop, location, message);
        Check(!https_only, "accepted under kHttpsOnly only", hop, location, message);
        continue;
      }
      const std::string& text = *target;
      auto parsed = brinkvale::url::Parse(text);
      Check(parsed.has_value(), "does not parse", hop, location, text);
      Check(parsed->scheme == "https" || parsed->scheme == "http", "is not http or https", hop, location, text);
      Check(schemes == RedirectSchemes::kHttpOrHttps || parsed->scheme == "https", "leaves https", hop, location, text);
      Check(parsed->has_authority && NamesAHost(parsed->host), "has no host name", hop, location, text);
      Check(!parsed->fragment && text.find('#') == std::string::npos, "keeps a fragment", hop, location, text);
      Check(parsed->String() == text, "does not read back as itself", hop, location, text);
      if (schemes == RedirectSchemes::kHttpsOnly) {
        https_only = text;
      } else {
        Check(!https_only || *https_only == text, "differs between the scheme rules", hop, location, text);
      }
    }
  }
  return 0;
}
