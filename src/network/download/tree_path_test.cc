/*
 * Checks relativeReleasePath against a table of URLs under one root, each paired with the path
 * expected or nullopt for a refusal. The accepted rows pin down decoding and cleaning; the refused
 * ones cover the root itself, its neighbours, climbing out, NUL bytes and other origins.
 */
#include "network/download/tree_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace brinkvale::download {
namespace {

// A parse failure is recorded without stopping the test, and an empty URL stands in so the
// remaining rows still run.
url::URL MustParse(std::string_view text) {
  ErrorOr<url::URL> u = url::Parse(text);
  EXPECT_TRUE(u.has_value()) << text;
  return u.value_or(url::URL{});
}

TEST(RelativeReleasePathTest, AcceptsOnlyPathsStrictlyInsideTheRoot) {
  const url::URL root = MustParse("https://releases.test/releases/web/");
  // Some refusals depend on the order of steps. "a/%2E%2E/%2E%2E/x" decodes to "a/../../x" and
  // cleans to "../x", above the root. "a%00/../b" would clean to a harmless "b", so the NUL must
  // be caught before cleaning. The ":443" row shows that hosts are compared as written, default
  // port included.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"https://releases.test/releases/web/index.html", "index.html"},
      {"https://releases.test/releases/web/css/", "css"},
      {"https://releases.test/releases/web/css/site.css", "css/site.css"},
      {"https://releases.test/releases/web/a%20b.txt", "a b.txt"},
      {"https://releases.test/releases/web/a//b/", "a/b"},
      {"https://releases.test/releases/web/a/./b/../c", "a/c"},
      {"https://releases.test/releases/web/a+b", "a+b"},
      {"https://releases.test/releases/web/100%25.txt", "100%.txt"},
      {"https://releases.test/releases/web/%5C..%5Cx", "\\..\\x"},
      {"https://releases.test/releases/web/", std::nullopt},
      {"https://releases.test/releases/web", std::nullopt},
      {"https://releases.test/releases/", std::nullopt},
      {"https://releases.test/releases/webx/y", std::nullopt},
      {"https://releases.test/releases/web/%2Fetc", std::nullopt},
      {"https://releases.test/releases/web/a/%2E%2E/%2E%2E/x", std::nullopt},
      {"https://releases.test/releases/web/a/%2E%2E", std::nullopt},
      {"https://releases.test/releases/web/%2e%2e/x", std::nullopt},
      {"https://releases.test/releases/web/x%00.txt", std::nullopt},
      {"https://releases.test/releases/web/a%00/../b", std::nullopt},
      {"https://other.test/releases/web/x", std::nullopt},
      {"https://releases.test:443/releases/web/x", std::nullopt},
      {"http://releases.test/releases/web/x", std::nullopt},
      {"file:///releases/web/x", std::nullopt},
  };
  for (const auto& [target, want] : cases) {
    EXPECT_EQ(relativeReleasePath(root, MustParse(target)), want) << target;
  }
  // A root without its trailing "/" is read as if it had one.
  EXPECT_EQ(relativeReleasePath(MustParse("https://releases.test/releases/web"),
                                MustParse("https://releases.test/releases/web/x")),
            "x");
}

}  // namespace
}  // namespace brinkvale::download
