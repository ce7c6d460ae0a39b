/*
 * Serves index pages from a fake HTTP client, so that listDirectory fetches and parses them as it
 * would a server's, and compares links and error texts exactly. Link resolution needs no client:
 * resolveLink's result goes straight into relativeReleasePath, the same two steps the mirror's
 * walk takes for an entry.
 */
#include "network/download/listing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "network/download/tree_path.h"
#include "testing/fake_http_client.h"

namespace brinkvale::download {
namespace {

using ::testing::ElementsAreArray;

// Both the address the fake client answers and the text the listing's URL must print back, so it
// is written as String() writes it.
constexpr char kDir[] = "https://releases.test/releases/web/";

// gtest's ASSERT macros need a function that returns void, so a bad address is recorded with
// EXPECT and the test goes on with an empty URL.
url::URL MustParse(std::string_view text) {
  ErrorOr<url::URL> u = url::Parse(text);
  EXPECT_TRUE(u.has_value()) << text;
  return u.value_or(url::URL{});
}

// Checks the directory flag on the way, so the tables state only hrefs and still cover the flag.
std::vector<std::string> Hrefs(const std::vector<directoryEntry>& entries) {
  std::vector<std::string> hrefs;
  for (const directoryEntry& e : entries) {
    hrefs.push_back(e.href);
    EXPECT_EQ(e.directory, e.href.ends_with('/')) << e.href;
  }
  return hrefs;
}

TEST(ListDirectoryTest, ReadsLinksFromPages) {
  struct Case {
    const char* name;
    std::string page;
    std::vector<std::string> want;
  };
  // want is in byte order, not page order: "B.txt" (0x42) comes before "a.txt" (0x61), and "css/"
  // before "css/site.css", which it begins. Duplicates go by text alone, so "x" and "./x" both
  // stay though they lead to the same file.
  const Case cases[] = {
      {"plain listing",
       R"(<html><a href="../">../</a><a href="css/">css/</a> <a href="index.html">i</a>)",
       {"css/", "index.html"}},
      {"capitals and single quotes", "<A HREF='x.txt'>x</A>", {"x.txt"}},
      {"mixed quotes", R"(<a href="x.txt'>x</a>)", {"x.txt"}},
      {"blanks around the target", "<a href=\"  sub/ \t\">", {"sub/"}},
      {"unicode blanks around the target", "<a href=\"\xc2\xa0sub/\xe3\x80\x80\">", {"sub/"}},
      {"unquoted target", "<a href=x.txt>x</a>", {}},
      {"no white space after a", R"(<abbr href="x.txt">x</abbr>)", {}},
      {"last href in a tag", R"(<a href="first" title="t" href="last">)", {"last"}},
      {"attributes over lines", "<a\n class=\"c\"\r\n  href=\"y.txt\">", {"y.txt"}},
      {"four kinds dropped", R"(<a href="#top"><a href="?C=M;O=A"><a href="../"><a href="../x"><a href=" ">)", {}},
      {"kept for the mirror to judge",
       R"(<a href="./"><a href=".."><a href="/releases/"><a href="https://other/x"><a href="sub/?x">)",
       {"..", "./", "/releases/", "https://other/x", "sub/?x"}},
      {"byte order",
       R"(<a href="a.txt"><a href="B.txt"><a href="css/site.css"><a href="css/">)",
       {"B.txt", "a.txt", "css/", "css/site.css"}},
      {"non-ASCII after ASCII", "<a href=\"\xc3\xa9.txt\"><a href=\"z.txt\">", {"z.txt", "\xc3\xa9.txt"}},
      {"each href once", R"(<a href="x"><a href="y/"><a href="x"><a href="y/"><a href="./x">)", {"./x", "x", "y/"}},
      {"references not decoded", R"(<a href="a&amp;b">)", {"a&amp;b"}},
      {"not HTML", "plain text without links", {}},
  };
  for (const Case& c : cases) {
    test::FakeClient client;
    test::FakeReply reply;
    reply.body = c.page;
    client.Set(kDir, reply);
    ErrorOr<DirectoryListing> listing = listDirectory(Context(), client, MustParse(kDir));
    ASSERT_TRUE(listing.has_value()) << c.name << ": " << listing.error().message();
    EXPECT_THAT(Hrefs(listing->entries), ElementsAreArray(c.want)) << c.name;
    EXPECT_EQ(listing->url.String(), kDir);
  }
}

TEST(ListDirectoryTest, ReportsFailures) {
  test::FakeClient client;
  test::FakeReply no_response;
  no_response.get_error = Error("connection refused");
  client.Set("https://releases.test/none/", no_response);
  // A page that breaks off must come back as an error, not as a shorter listing that a mirror
  // would take for the whole directory.
  test::FakeReply short_body;
  short_body.body = "<a href=";
  short_body.read_error = Error("unexpected end of body");
  client.Set("https://releases.test/short/", short_body);

  // Nothing is set for /missing/, which the fake client answers with a 404. The wording tells the
  // stages apart: "unable to list" when no page came, "unable to read" when its body failed.
  const std::pair<const char*, const char*> cases[] = {
      {"https://releases.test/missing/", "unable to list directory https://releases.test/missing/: 404 Not Found"},
      {"https://releases.test/none/", "unable to list directory https://releases.test/none/: connection refused"},
      {"https://releases.test/short/", "unable to read directory https://releases.test/short/: unexpected end of body"},
  };
  for (const auto& [dir, want] : cases) {
    ErrorOr<DirectoryListing> listing = listDirectory(Context(), client, MustParse(dir));
    ASSERT_FALSE(listing.has_value()) << dir;
    EXPECT_EQ(listing.error().message(), want);
  }
}

// Each listed link as the mirror takes it: resolved against the page that
// listed it, then kept only when it lies inside the tree.
TEST(ResolveLinkTest, ResolvesAgainstThePageAndStaysInsideTheTree) {
  const url::URL root = MustParse("https://releases.test/releases/web/");
  // One level below the root, so "../index.html" leaves the page's directory but not the tree,
  // while "../../x" leaves both.
  const url::URL page = MustParse("https://releases.test/releases/web/css/");
  // Each row is href, resolved URL, path below the root. The path is decoded and drops query and
  // fragment: "a b?c#d" gives "css/a b". ".." is refused because it leads to the root itself,
  // which has no path below it. "%2e%2e" survives resolution as written, but decodes to ".." and
  // is refused then.
  const std::tuple<const char*, const char*, std::optional<std::string>> cases[] = {
      {"site.css", "https://releases.test/releases/web/css/site.css", "css/site.css"},
      {"./a%20b.css", "https://releases.test/releases/web/css/a%20b.css", "css/a b.css"},
      {"100%.css", "https://releases.test/releases/web/css/100%25.css", "css/100%.css"},
      {"a b?c#d", "https://releases.test/releases/web/css/a%20b?c#d", "css/a b"},
      {"img/", "https://releases.test/releases/web/css/img/", "css/img"},
      {"..", "https://releases.test/releases/web/", std::nullopt},
      {"../index.html", "https://releases.test/releases/web/index.html", "index.html"},
      {"../../x", "https://releases.test/releases/x", std::nullopt},
      {"/etc/passwd", "https://releases.test/etc/passwd", std::nullopt},
      {"//other.test/releases/web/x", "https://other.test/releases/web/x", std::nullopt},
      {"http://releases.test/releases/web/x", "http://releases.test/releases/web/x", std::nullopt},
      {"x:y", "x:y", std::nullopt},
      {"%2e%2e/%2e%2e/x", "https://releases.test/releases/web/css/%2e%2e/%2e%2e/x", std::nullopt},
  };
  for (const auto& [href, resolved, rel] : cases) {
    url::URL got = resolveLink(page, href);
    EXPECT_EQ(got.String(), resolved) << href;
    EXPECT_EQ(relativeReleasePath(root, got), rel) << href;
  }
}

}  // namespace
}  // namespace brinkvale::download
