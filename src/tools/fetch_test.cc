// brinkvale-fetch with --keys, against a signed release served by nginx.
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "base/digest.h"
#include "testing/release_server.h"
#include "testing/signing.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"
#include "testing/tree.h"

namespace brinkvale {
namespace {

using testing::Diagnose;
using testing::ProcessResult;
using testing::ReadText;

TEST(FetchToolTest, KeysVerifyAFileAndATreeAgainstTheOriginsManifest) {
  testing::TempDir tmp;
  const std::string releases = tmp.path() + "/root/releases";
  testing::WriteTree(releases, {{"bin/brinkvale-server", "server\n"},
                                {"web/index.html", "<h1>hi</h1>\n"},
                                {"web/css/site.css", "body{}\n"},
                                {"other/x", "x"}});
  testing::WriteSums(releases);
  const testing::SigningKey key = testing::NewSigningKey(tmp.path(), "vendor");
  testing::SignFile(key, releases + "/SHA256SUMS", "timestamp:1765000000");
  testing::WriteText(releases + "/other/x", "y");  // changed after signing
  auto server = testing::ReleaseServer::Start(tmp.path() + "/root");
  ASSERT_TRUE(server) << server.error().message();

  auto fetch = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = {BRINKVALE_BINARY_DIR "/brinkvale-fetch", "--cacert", (*server)->ca_file(),
                                     "--keys", key.public_key};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::RunProcess(argv);
  };
  ProcessResult file = fetch({(*server)->url("/releases/bin/brinkvale-server"), tmp.path() + "/server"});
  ASSERT_EQ(file.status, 0) << Diagnose(file);
  EXPECT_EQ(ReadText(tmp.path() + "/server"), "server\n");
  ProcessResult tree = fetch({"--tree", (*server)->url("/releases/web/"), tmp.path() + "/web"});
  ASSERT_EQ(tree.status, 0) << Diagnose(tree);
  EXPECT_EQ(ReadText(tmp.path() + "/web/css/site.css"), "body{}\n");

  ProcessResult changed = fetch({(*server)->url("/releases/other/x"), tmp.path() + "/x"});
  EXPECT_EQ(changed.status, 1);
  EXPECT_EQ(changed.err, fmt::format("unable to verify downloaded file: other/x has SHA-256 {}, the signed manifest "
                                     "says {}\n",
                                     Sha256Hex("y"), Sha256Hex("x")));
  ProcessResult outside = fetch({(*server)->url("/elsewhere/x"), tmp.path() + "/x"});
  EXPECT_EQ(outside.status, 1);
  EXPECT_EQ(outside.err, fmt::format("{} is not below the signed release {}\n", (*server)->url("/elsewhere/x"),
                                     (*server)->url("/releases/")));
  EXPECT_EQ(testing::Names(tmp.path()),
            (std::vector<std::string>{"root", "server", "vendor.key", "vendor.pub", "web"}));
}

}  // namespace
}  // namespace brinkvale
