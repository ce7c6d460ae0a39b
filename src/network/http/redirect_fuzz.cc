// Fuzzes RedirectTarget with the input as a server's Location, against hops
// of either scheme and under both scheme rules. Whatever is accepted must be
// an http or https URL with a host name, never http under kHttpsOnly, without
// a fragment, and read back as the same text; a refusal shows no control
// byte of the server's.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/url.h"
#include "network/http/redirect.h"
#include "testing/fuzz_check.h"

// Each check names the hop, the Location and what came of them.
#define CHECK_TARGET(cond, what, got) \
  FUZZ_CHECK(cond, "redirect target " what ": hop {:?}, location {:?}, got {:?}", hop, location, got)

namespace {

using brinkvale::http::RedirectSchemes;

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
        CHECK_TARGET(message.starts_with("redirect to "), "refusal without its prefix", message);
        for (unsigned char c : message) CHECK_TARGET(c >= 0x20 && c != 0x7f, "refusal with a control byte", message);
        CHECK_TARGET(!https_only, "accepted under kHttpsOnly only", message);
        continue;
      }
      const std::string& text = *target;
      auto parsed = brinkvale::url::Parse(text);
      CHECK_TARGET(parsed.has_value(), "does not parse", text);
      CHECK_TARGET(parsed->Scheme == "https" || parsed->Scheme == "http", "is not http or https", text);
      CHECK_TARGET(schemes == RedirectSchemes::kHttpOrHttps || parsed->Scheme == "https", "leaves https", text);
      CHECK_TARGET(parsed->HasAuthority && NamesAHost(parsed->Host), "has no host name", text);
      CHECK_TARGET(!parsed->Fragment && text.find('#') == std::string::npos, "keeps a fragment", text);
      CHECK_TARGET(parsed->String() == text, "does not read back as itself", text);
      if (schemes == RedirectSchemes::kHttpsOnly) {
        https_only = text;
      } else {
        CHECK_TARGET(!https_only || *https_only == text, "differs between the scheme rules", text);
      }
    }
  }
  return 0;
}
