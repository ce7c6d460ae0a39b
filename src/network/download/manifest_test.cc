/*
 * Gives ParseManifest short texts and compares the whole map or the exact error, line number
 * included, then checks which keys EntriesBelow picks and how it shortens them.
 */
#include "network/download/manifest.h"

#include <gtest/gtest.h>

#include <string>

namespace brinkvale::download {
namespace {

const std::string kA(64, 'a');
const std::string kB(64, 'b');

TEST(ManifestTest, ReadsWhatSha256sumWrites) {
  // Covers both marks before the path, blank and "*", and a path that itself holds a blank: what
  // follows the mark is the path, up to the newline.
  ErrorOr<Digests> digests = ParseManifest(kA + "  bin/brinkvale-server\n" + kB + " *web/a b.txt\n");
  ASSERT_TRUE(digests) << digests.error().message();
  EXPECT_EQ(*digests, (Digests{{"bin/brinkvale-server", kA}, {"web/a b.txt", kB}}));
  EXPECT_EQ(*ParseManifest(""), Digests{});
}

TEST(ManifestTest, RefusesHostileLines) {
  // text is a std::string because one case holds a NUL, which needs its length of 6 spelled out.
  // An escape character alone does not refuse a path: that case fails only on its second line, as
  // a repeat, and the message shows it escaped.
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
  };
  for (const Case& c : cases) {
    ErrorOr<Digests> digests = ParseManifest(c.text);
    ASSERT_FALSE(digests) << c.error;
    EXPECT_EQ(digests.error().message(), c.error);
  }
}

TEST(ManifestTest, EntriesBelowADirectory) {
  // "web-old/a" sorts just before "web/a" ('-' is 0x2d, '/' is 0x2f) and "webz" after "web/css/b",
  // so a range too wide at either end would show.
  Digests all = {{"web", kA}, {"web-old/a", kA}, {"web/a", kA}, {"web/css/b", kB}, {"webz", kB}};
  EXPECT_EQ(EntriesBelow(all, "web"), (Digests{{"a", kA}, {"css/b", kB}}));
  EXPECT_EQ(EntriesBelow(all, "bin"), Digests{});
}

}  // namespace
}  // namespace brinkvale::download
