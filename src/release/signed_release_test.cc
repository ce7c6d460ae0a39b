/*
 * Drives SignedRelease against a fake HTTP client, with a fresh signing key for each test. Publish
 * signs a manifest and serves it with its signature, after which a lookup runs the full path from
 * fetch to answer. One test follows the answers and counts the requests; the other walks a table
 * of failures and asks twice in each case, since a failure must be kept.
 */
#include "release/signed_release.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "testing/fake_http_client.h"
#include "testing/signing.h"
#include "testing/temp_dir.h"
#include "testing/tree.h"

namespace brinkvale::release {
namespace {

using ::brinkvale::download::ExpectedFile;
using ::brinkvale::download::ExpectedTree;
using ::brinkvale::download::Manifest;
using ::brinkvale::test::FakeClient;
using ::brinkvale::test::FakeReply;
using ::brinkvale::test::NewSigningKey;
using ::brinkvale::test::SignFile;
using ::brinkvale::test::SigningKey;
using ::brinkvale::test::WithStatus;
using ::brinkvale::test::WriteText;

constexpr char kSums[] = "https://r.test/releases/SHA256SUMS";
// Must equal kSums plus the suffix that Fetch appends, or the signature request finds no reply.
constexpr char kSig[] = "https://r.test/releases/SHA256SUMS.minisig";
// 64 hex digits are the length of a SHA-256; two different digests show which entry an answer came
// from.
const std::string kA(64, 'a');
const std::string kB(64, 'b');

FakeReply Body(std::string body) {
  FakeReply reply;
  reply.body = std::move(body);
  return reply;
}

class SignedReleaseTest : public ::testing::Test {
 protected:
  void SetUp() override { key_ = NewSigningKey(dir_.path(), "vendor"); }

  // Serves manifest, signed by key with comment.
  void Publish(const std::string& manifest, const std::string& comment = "timestamp:1765000000") {
    // SignFile signs a file, so the manifest goes to disk first; the same string is then served,
    // because one differing byte would break the signature.
    WriteText(dir_.path() + "/SHA256SUMS", manifest);
    client_.Set(kSums, Body(manifest));
    client_.Set(kSig, Body(SignFile(key_, dir_.path() + "/SHA256SUMS", comment)));
  }

  brinkvale::test::TempDir dir_;
  SigningKey key_;
  FakeClient client_;
};

TEST_F(SignedReleaseTest, FetchesOnceAndAnswersFilesAndTrees) {
  // Only the server executable has a size line, so its Size is 7 while the two web entries carry
  // none.
  Publish("# size 7 bin/brinkvale-server\n" + kA + "  bin/brinkvale-server\n" + kB + "  web/css/site.css\n" + kA +
          "  web/index.html\n");
  SignedRelease release(key_.public_key, kSums);

  ErrorOr<ExpectedFile> file = release.File(Context(), client_, "https://r.test/releases/bin/brinkvale-server");
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(file->Name, "bin/brinkvale-server");
  EXPECT_EQ(file->Sha256, kA);
  EXPECT_EQ(file->Size, 7);
  ErrorOr<ExpectedTree> tree = release.Tree(Context(), client_, "https://r.test/releases/web/");
  ASSERT_TRUE(tree) << tree.error().message();
  EXPECT_EQ(tree->Name, "web");
  EXPECT_EQ(tree->Files, (Manifest{{"css/site.css", {kB, std::nullopt}}, {"index.html", {kA, std::nullopt}}}));

  EXPECT_EQ(release.File(Context(), client_, "https://r.test/releases/bin/brinkvale-node").error().message(),
            "bin/brinkvale-node is not in the signed manifest");
  EXPECT_EQ(
      release.File(Context(), client_, "https://other.test/releases/bin/brinkvale-server").error().message(),
      "https://other.test/releases/bin/brinkvale-server is not below the signed release https://r.test/releases/");
  // Four lookups, two requests: the manifest, then its signature. The lookup on the other host
  // fails before the cache is read.
  EXPECT_EQ(client_.requests(), (std::vector<std::string>{kSums, kSig}));
}

// The expired case has an empty manifest too, yet reports the expiry, as the entries are parsed
// last; the "web-old/" entry shows that a shared name prefix does not put a file below "web".
TEST_F(SignedReleaseTest, AFailureIsKeptAndNothingIsTrusted) {
  struct Case {
    std::string name;
    std::function<void()> publish;
    std::string keys;  // empty: the vendor's
    std::string error;
  } cases[] = {
      {"no manifest", [this] { client_.Set(kSig, Body("x")); }, "",
       "unable to fetch https://r.test/releases/SHA256SUMS: 404 Not Found"},
      {"no signature", [this] { client_.Set(kSums, Body("")); }, "",
       "unable to fetch https://r.test/releases/SHA256SUMS.minisig: 404 Not Found"},
      {"manifest unreachable",
       [this] {
         FakeReply refused;
         refused.get_error = Error("connection refused");
         client_.Set(kSums, refused);
       },
       "", "unable to fetch https://r.test/releases/SHA256SUMS: connection refused"},
      {"signature too large",
       [this] {
         Publish("");
         FakeReply huge = Body("x");
         // One above the limit of 65536, while the body holds a single byte: the stated length
         // alone is enough to refuse the reply.
         huge.length = 64 * 1024 + 1;
         client_.Set(kSig, huge);
       },
       "", "unable to fetch https://r.test/releases/SHA256SUMS.minisig: signature larger than 65536 bytes"},
      {"expired", [this] { Publish("", "timestamp:1\texpires:1000000000"); }, "",
       "unable to verify https://r.test/releases/SHA256SUMS: expired at 2001-09-09 01:46:40 UTC"},
      {"hostile line", [this] { Publish(kA + "  ../../etc/passwd\n"); }, "",
       "unable to read https://r.test/releases/SHA256SUMS: line 1: path \"../../etc/passwd\" is not a plain "
       "relative path"},
      {"empty manifest", [this] { Publish(""); }, "",
       "unable to read https://r.test/releases/SHA256SUMS: lists no files"},
      {"CR LF", [this] { Publish(kA + "  web/index.html\r\n"); }, "",
       "unable to read https://r.test/releases/SHA256SUMS: line 1: ends in CR LF"},
      {"nothing below the tree", [this] { Publish(kA + "  bin/brinkvale-server\n" + kB + "  web-old/index.html\n"); },
       "", "nothing below web/ is in the signed manifest"},
      {"bad build key", [this] { Publish(""); }, "RWQ",
       "unable to read the trusted release keys: malformed public key \"RWQ\""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the signature set by the first case would still be served in the second, which
    // needs it missing.
    client_ = FakeClient();
    c.publish();
    SignedRelease release(c.keys.empty() ? key_.public_key : c.keys, kSums);
    for (int i = 0; i < 2; ++i) {
      ErrorOr<ExpectedTree> tree = release.Tree(Context(), client_, "https://r.test/releases/web/");
      ASSERT_FALSE(tree);
      EXPECT_EQ(tree.error().message(), c.error);
    }
    // At most two, because the cases stop at different points: a malformed key asks for nothing, a
    // missing manifest ends after one request.
    EXPECT_LE(client_.requests().size(), 2u);
  }
}

}  // namespace
}  // namespace brinkvale::release
