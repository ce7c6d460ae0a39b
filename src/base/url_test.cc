/*
 * Runs tables of inputs through the URL functions and compares the printed text, error messages or
 * decoded bytes with the expected ones. Most tests chain Parse or LiteralPath with
 * ResolveReference and String, so a mistake in one step shows up in the final text. Several also
 * parse that text again and compare whole URL values, which catches text that looks right but
 * reads back as a different URL. The tests share no state.
 */
#include "base/url.h"
#include "base/url_internal.h"

#include <gtest/gtest.h>

namespace brinkvale::url {
namespace {

// Every example of RFC 3986 section 5.4, normal and abnormal.
TEST(UrlTest, ResolvesTheStandardExamples) {
  // Each row is a reference and the text expected after resolving it. Dots count only in the path:
  // "g;x=1/../y" drops the segment "g;x=1" and gives "/b/c/y", while "g?y/../x" keeps its dots
  // because they stand in the query.
  const std::pair<const char*, const char*> cases[] = {
      // normal
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      // abnormal
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
  };
  // The base path is "/b/c/d;p", so relative paths start from "/b/c/": "../g" merges to
  // "/b/c/../g" and becomes "/b/g". An empty reference keeps the query "q", "?y" replaces it and
  // "g" drops it.
  ErrorOr<URL> base = Parse("http://a/b/c/d;p?q");
  ASSERT_TRUE(base.has_value());
  for (const auto& [ref, want] : cases) {
    ErrorOr<URL> parsed = Parse(ref);
    // The assertion ends the test before a failed parse is dereferenced; its message, with the
    // call to error(), is evaluated only on failure.
    ASSERT_TRUE(parsed.has_value()) << ref << ": " << parsed.error().message();
    EXPECT_EQ(base->ResolveReference(*parsed).String(), want) << ref;
  }
}

TEST(UrlTest, ParsesComponentsInEscapedForm) {
  struct Case {
    const char* text;
    const char* scheme;
    bool has_authority;
    const char* host;
    const char* path;
    const char* string;  // the text form
  };
  // The scheme is lower-cased but the host keeps its case. "./a:b" must keep its "./", as "a:b"
  // alone reads as scheme "a" with path "b". Escapes already present stay as written: "%2e%2e/%2F"
  // is neither decoded nor changed to upper case.
  const Case cases[] = {
      {"https://releases.brinkvale.io:8443/releases/web/a%20b.txt", "https", true, "releases.brinkvale.io:8443",
       "/releases/web/a%20b.txt", "https://releases.brinkvale.io:8443/releases/web/a%20b.txt"},
      {"HTTPS://Host/x", "https", true, "Host", "/x", "https://Host/x"},
      {"http://[::1]:8080", "http", true, "[::1]:8080", "", "http://[::1]:8080"},
      {"file:///etc/passwd", "file", true, "", "/etc/passwd", "file:///etc/passwd"},
      {"a:b", "a", false, "", "b", "a:b"},
      {"javascript:alert(1)", "javascript", false, "", "alert(1)", "javascript:alert(1)"},
      {"//other-host/x", "", true, "other-host", "/x", "//other-host/x"},
      {"./a:b", "", false, "", "./a:b", "./a:b"},
      // Characters outside the URL syntax are kept, percent-encoded.
      {"a b.txt", "", false, "", "a%20b.txt", "a%20b.txt"},
      {"\xc3\xbc/\\x", "", false, "", "%C3%BC/%5Cx", "%C3%BC/%5Cx"},
      {"%2e%2e/%2F", "", false, "", "%2e%2e/%2F", "%2e%2e/%2F"},
  };
  for (const Case& c : cases) {
    ErrorOr<URL> u = Parse(c.text);
    ASSERT_TRUE(u.has_value()) << c.text << ": " << u.error().message();
    EXPECT_EQ(u->Scheme, c.scheme) << c.text;
    EXPECT_EQ(u->HasAuthority, c.has_authority) << c.text;
    EXPECT_EQ(u->Host, c.host) << c.text;
    EXPECT_EQ(u->Path, c.path) << c.text;
    EXPECT_EQ(u->String(), c.string) << c.text;
    // Comparing whole values also covers Userinfo, Query and Fragment, which have no column in the
    // table.
    EXPECT_EQ(Parse(u->String()), *u) << c.text;
  }

  ErrorOr<URL> full = Parse("https://user:pw@h/p?q=1 2#frag");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->Userinfo, "user:pw");
  EXPECT_EQ(full->Host, "h");
  EXPECT_EQ(full->Query, "q=1%202");
  EXPECT_EQ(full->Fragment, "frag");
  EXPECT_EQ(full->String(), "https://user:pw@h/p?q=1%202#frag");
  // A component that is not there has to be nullopt and not an empty string, since only the
  // optional tells "x" from "x?".
  ErrorOr<URL> bare = Parse("x");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->Query, std::nullopt);
  EXPECT_EQ(bare->Fragment, std::nullopt);
}

// A path without authority that begins with "//" prints with "/." in front
// and parses back to itself, not to a host.
TEST(UrlTest, TextFormOfAPathBeginningWithTwoSlashesParsesBackToIt) {
  struct Case {
    const char* name;
    URL url;
    const char* string;
  };
  // Dereferences both parse results unchecked, so it may be given only texts that parse. For
  // "foo:/a/b" and "..//c" the merged path "/a/..//c" loses "/a" and leaves "//c", which would
  // print as a host without the guard.
  auto resolved = [](const char* base, const char* ref) { return Parse(base)->ResolveReference(*Parse(ref)); };
  // A path that already starts like the guard needs one more: the literal "/.//a" prints as
  // "/././/a", because Parse takes one "/." away and would otherwise return "//a".
  const Case cases[] = {
      {"foo:/a/b resolving ..//c", resolved("foo:/a/b", "..//c"), "foo:/.//c"},
      {"LiteralPath(//a)", LiteralPath("//a"), "/.//a"},
      {"LiteralPath(///)", LiteralPath("///"), "/.///"},
      {"a path that looks like the guard", LiteralPath("/.//a"), "/././/a"},
      {"the guard twice over", LiteralPath("/././/a"), "/./././/a"},
      {"a query and fragment after it", resolved("foo:/a/b", "..//c?q#f"), "foo:/.//c?q#f"},
      {"with authority: no guard", resolved("http://h/a/b", "..//c"), "http://h//c"},
      {"a dot segment that is not the guard", LiteralPath("/./a"), "/./a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.url.String(), c.string) << c.name;
    EXPECT_EQ(Parse(c.url.String()), c.url) << c.name;
  }
  // Parse drops one guard, and only a guard: what it leaves resolves alike.
  const std::pair<const char*, const char*> parsed[] = {
      {"foo:/.//c", "//c"}, {"/.//a", "//a"}, {"/././/a", "/.//a"}, {"/./a", "/./a"}, {"http://h/.//c", "/.//c"}};
  for (const auto& [text, path] : parsed) {
    ErrorOr<URL> u = Parse(text);
    ASSERT_TRUE(u.has_value()) << text;
    EXPECT_EQ(u->Path, path) << text;
    EXPECT_EQ(u->String(), text) << text;
  }
}

TEST(UrlTest, RefusesMalformedText) {
  // The message quotes the bad escape with up to three characters, "%.t" in the middle of a text
  // but "%4" at its end. A line break in the input is shown as a backslash and "n", so the message
  // stays on one line. In "1a:b" the part before the colon starts with a digit and cannot be a
  // scheme.
  const std::pair<const char*, const char*> cases[] = {
      {"100%.txt", R"(parse "100%.txt": invalid URL escape "%.t")"},
      {"a%4", R"(parse "a%4": invalid URL escape "%4")"},
      {"%zz", R"(parse "%zz": invalid URL escape "%zz")"},
      {"a\nb", R"(parse "a\nb": invalid control character in URL)"},
      {"1a:b", R"(parse "1a:b": first path segment in URL cannot contain colon)"},
      {":x", R"(parse ":x": missing protocol scheme)"},
      {"http://h:port/", R"(parse "http://h:port/": invalid port)"},
      {"http://h h/", R"(parse "http://h h/": invalid character in host)"},
      {"http://[::1/", R"(parse "http://[::1/": missing ']' in host)"},
  };
  for (const auto& [text, want] : cases) {
    ErrorOr<URL> u = Parse(text);
    ASSERT_FALSE(u.has_value()) << text;
    EXPECT_EQ(u.error().message(), want);
  }
}

TEST(UrlTest, EscapesAndDecodesPaths) {
  // "%", "?" and "#" are encoded because they would otherwise start an escape, a query or a
  // fragment. Encoding works byte by byte, so a two-byte character becomes two escapes.
  const std::pair<const char*, const char*> escapes[] = {
      {"/releases/web/a b.txt", "/releases/web/a%20b.txt"},
      {"100%.txt", "100%25.txt"},
      {"what?#x", "what%3F%23x"},
      {"a+b&c=d;e,f:g@h!$'()*~-._", "a+b&c=d;e,f:g@h!$'()*~-._"},
      {"\xc3\xa9t\xc3\xa9", "%C3%A9t%C3%A9"},
  };
  for (const auto& [path, want] : escapes) EXPECT_EQ(EscapePath(path), want) << path;
  // The explicit length is needed to get past the zero byte, where a plain C string would end.
  EXPECT_EQ(EscapePath(std::string_view("a\0b", 3)), "a%00b");

  // "%2Fetc" decodes to "/etc", so a decoded segment can hold a slash; a path has to be split into
  // segments before it is decoded.
  const std::pair<const char*, const char*> decodes[] = {
      {"a%20b.txt", "a b.txt"}, {"%2e%2E", ".."}, {"a+b", "a+b"}, {"%2Fetc", "/etc"}, {"%C3%BC", "\xc3\xbc"}, {"", ""},
  };
  for (const auto& [segment, want] : decodes) {
    ErrorOr<std::string> got = PathUnescape(segment);
    ASSERT_TRUE(got.has_value()) << segment;
    EXPECT_EQ(*got, want);
  }
  EXPECT_EQ(PathUnescape("%00"), std::string(1, '\0'));
  for (const char* bad : {"100%.txt", "%", "%4", "%g0"}) {
    EXPECT_FALSE(PathUnescape(bad).has_value()) << bad;
  }
}

TEST(UrlTest, LiteralPathResolvesAsAPlainPath) {
  ErrorOr<URL> dir = Parse("https://h/releases/web/");
  ASSERT_TRUE(dir.has_value());
  // LiteralPath encodes the colon in "x:y/%z", which would otherwise read as a scheme. Slashes and
  // dot segments keep their meaning: "/abs%" replaces the whole base path and "../up%" climbs from
  // "/releases/web/" to "/releases/".
  const std::pair<const char*, const char*> cases[] = {
      {"100%.txt", "https://h/releases/web/100%25.txt"},
      {"a b?c#d%", "https://h/releases/web/a%20b%3Fc%23d%25"},
      {"x:y/%z", "https://h/releases/web/x%3Ay/%25z"},
      {"/abs%", "https://h/abs%25"},
      {"../up%", "https://h/releases/up%25"},
  };
  for (const auto& [text, want] : cases) {
    URL resolved = dir->ResolveReference(LiteralPath(text));
    EXPECT_EQ(resolved.String(), want) << text;
    EXPECT_EQ(Parse(resolved.String()), resolved) << text;
  }
}

}  // namespace
}  // namespace brinkvale::url
