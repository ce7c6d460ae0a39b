/*
 * Runs RedirectTarget over a table of hop, location and scheme rule, and compares one string per
 * row, whether the redirect is accepted or refused. Nothing is fetched, so the example hosts need
 * not exist.
 */
#include "network/http/redirect.h"

#include <gtest/gtest.h>

namespace brinkvale::http {
namespace {

// Two rows worked through: "../file?q#part" from /dir/303 loses the segment 303, climbs from /dir/
// to the root and drops its fragment, which leaves /file?q. "https:/y" brings its own scheme, so
// it takes no host from the hop and is refused for having none.
TEST(RedirectTargetTest, ResolvesAgainstTheHopAndRefusesWhatIsNotToBeFollowed) {
  constexpr auto kAny = RedirectSchemes::kHttpOrHttps;
  constexpr auto kHttps = RedirectSchemes::kHttpsOnly;
  const struct {
    std::string hop, location;
    RedirectSchemes schemes;
    // One member can serve both outcomes because the texts cannot be confused: a target begins
    // with its scheme, a refusal with "redirect to ".
    std::string want;  // the target, or the error's text
  } cases[] = {
      // What servers send: absolute, absolute-path, relative and network-path.
      {"https://a.example/releases/bin/x", "https://b.example:8443/y", kHttps, "https://b.example:8443/y"},
      {"https://a.example/releases/web", "/releases/web/", kHttps, "https://a.example/releases/web/"},
      {"https://a.example/dir/303", "../file?q#part", kHttps, "https://a.example/file?q"},
      {"https://a.example/dir/307", "sub/./file", kHttps, "https://a.example/dir/sub/file"},
      {"https://a.example/x", "//c.example/y", kHttps, "https://c.example/y"},
      {"http://a.example/x", "//c.example/y", kAny, "http://c.example/y"},
      {"http://a.example/x", "https://c.example/y", kAny, "https://c.example/y"},
      {"http://a.example/x", "http://c.example/y", kAny, "http://c.example/y"},
      {"https://a.example/x", "HTTPS://c.example/y#top", kHttps, "https://c.example/y"},
      // Never off HTTPS once started there, and never another scheme.
      {"https://a.example/x", "http://c.example/y", kHttps,
       "redirect to http://c.example/y refused: protocol not supported"},
      {"http://a.example/x", "file:///etc/passwd", kAny,
       "redirect to file:///etc/passwd refused: protocol not supported"},
      {"https://a.example/x", "ftp://a.example/x", kHttps,
       "redirect to ftp://a.example/x refused: protocol not supported"},
      {"https://a.example/x", "https:/y", kHttps, "redirect to https:/y refused: protocol not supported"},
      // A port or an empty IP literal names no host.
      {"https://a.example/x", "https://[]:443/y", kHttps,
       "redirect to https://[]:443/y refused: protocol not supported"},
      {"https://a.example/x", "//:8443/y", kHttps, "redirect to https://:8443/y refused: protocol not supported"},
      // The server's text is shown escaped.
      {"https://a.example/x", "/a\x1b[2J", kHttps,
       "redirect to /a\\x1b[2J refused: parse \"/a\\x1b[2J\": invalid control character in URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hop + " + " + c.location);
    ErrorOr<std::string> target = RedirectTarget(c.hop, c.location, c.schemes);
    // The error is read only when there is no target. A row that wanted a refusal but got a URL
    // therefore fails with that URL in the output.
    EXPECT_EQ(target ? *target : target.error().message(), c.want);
  }
}

}  // namespace
}  // namespace brinkvale::http
