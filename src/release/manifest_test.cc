/*
 * Checks ParseManifest and entriesBelow on small lists written out by hand. Accepted lists are
 * compared as whole manifests, so a missing, extra or altered entry fails. Refused lists are
 * compared by their full message, which pins down both the line blamed and which check came first.
 */
#include "release/manifest.h"

#include <gtest/gtest.h>

#include <string>

namespace brinkvale::release {
namespace {

using download::Manifest;
using download::SignedFile;

// Exactly 64 lower-case hex digits, the length the parser asks for; the refusals below shorten or
// replace one to miss it.
const std::string kA(64, 'a');
const std::string kB(64, 'b');

TEST(ManifestTest, ReadsWhatSha256sumWritesWithOrWithoutSizes) {
  ErrorOr<Manifest> plain = ParseManifest(kA + "  bin/brinkvale-server\n" + kB + " *web/a b.txt\n");
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(*plain, (Manifest{{"bin/brinkvale-server", {kA, std::nullopt}}, {"web/a b.txt", {kB, std::nullopt}}}));

  // The middle entry has no size line and must not inherit 1048576 from the one before. A size of
  // 0 must stay distinct from no size.
  ErrorOr<Manifest> sized =
      ParseManifest("# size 1048576 bin/brinkvale-server\n" + kA + "  bin/brinkvale-server\n" + kB +
                    "  web/index.html\n" + "# size 0 web/a b.txt\n" + kB + "  web/a b.txt\n");
  ASSERT_TRUE(sized) << sized.error().message();
  EXPECT_EQ(*sized, (Manifest{{"bin/brinkvale-server", {kA, 1048576}},
                              {"web/a b.txt", {kB, 0}},
                              {"web/index.html", {kB, std::nullopt}}}));
}

TEST(ManifestTest, RefusesHostileLines) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {kA + "  ../../etc/passwd\n", "line 1: path \"../../etc/passwd\" is not a plain relative path"},
      {kA + "  /etc/passwd\n", "line 1: path \"/etc/passwd\" is not a plain relative path"},
      {kA + "  web/./a\n", "line 1: path \"web/./a\" is not a plain relative path"},
      {kA + "  web//a\n", "line 1: path \"web//a\" is not a plain relative path"},
      {kA + "  web/\n", "line 1: path \"web/\" is not a plain relative path"},
      {kA + "  \n", "line 1: path \"\" is not a plain relative path"},
      {kA + "  a\n" + kB + "  a\n", "line 2: path \"a\" is listed twice"},
      {kA + "  a\x1b[2J\n" + kA + "  a\x1b[2J\n", "line 2: path \"a\\x1b[2J\" is listed twice"},
      {kA + "  a", "line 1: no newline at its end"},
      {std::string(64, 'A') + "  a\n", "line 1: not \"<SHA-256> <path>\""},
      {kA.substr(1) + "  a\n", "line 1: not \"<SHA-256> <path>\""},
      {kA + " a\n", "line 1: not \"<SHA-256> <path>\""},
      {"\\" + kA + "  a\\nb\n", "line 1: not \"<SHA-256> <path>\""},
      {kA + std::string("  a\0b\n", 6), "line 1: path \"a\\x00b\" is not a plain relative path"},
      {kA + "  a\r\n", "line 1: ends in CR LF"},
      {"# size 1 a\r\n" + kA + "  a\r\n", "line 1: ends in CR LF"},
      {"", "lists no files"},
      {"# size 1 a\n", "line 1: size of \"a\" is not followed by its entry"},
      {"# size 1 a\n" + kA + "  b\n", "line 1: size of \"a\" is not followed by its entry"},
      {"# size 1 a\n# size 1 a\n" + kA + "  a\n", "line 1: size of \"a\" is not followed by its entry"},
      {kA + "  a\n# size 1 a\n", "line 2: size of \"a\" is not followed by its entry"},
      {"# comment\n" + kA + "  a\n", "line 1: not \"# size <bytes> <path>\""},
      {"# size -1 a\n" + kA + "  a\n", "line 1: not \"# size <bytes> <path>\""},
      {"# size -0 a\n" + kA + "  a\n", "line 1: not \"# size <bytes> <path>\""},
      {"# size 1x a\n" + kA + "  a\n", "line 1: not \"# size <bytes> <path>\""},
      {"# size  a\n" + kA + "  a\n", "line 1: not \"# size <bytes> <path>\""},
      {"# size 99999999999999999999 a\n" + kA + "  a\n", "line 1: not \"# size <bytes> <path>\""},
      {"# size 1 ../a\n" + kA + "  ../a\n", "line 2: path \"../a\" is not a plain relative path"},
  };
  for (const Case& c : cases) {
    ErrorOr<Manifest> manifest = ParseManifest(c.text);
    // Stops at the first list wrongly accepted, as there is no error to read then.
    ASSERT_FALSE(manifest) << c.error;
    EXPECT_EQ(manifest.error().message(), c.error);
  }
}

TEST(ManifestTest, EntriesBelowADirectory) {
  const SignedFile a{kA, 1};
  const SignedFile b{kB, std::nullopt};
  // In byte order "-" sorts before "/" and "/" before "z", so "web-old/a" and "webz" stand right
  // on either side of the entries wanted. The search for "web/" starts at "web/a" and ends at
  // "webz"; the file "web" itself is not below the directory.
  Manifest all = {{"web", a}, {"web-old/a", a}, {"web/a", a}, {"web/css/b", b}, {"webz", b}};
  EXPECT_EQ(entriesBelow(all, "web"), (Manifest{{"a", a}, {"css/b", b}}));
  // The search for "bin/" lands on "web", which lacks the prefix, so the result is empty.
  EXPECT_EQ(entriesBelow(all, "bin"), Manifest{});
}

}  // namespace
}  // namespace brinkvale::release
