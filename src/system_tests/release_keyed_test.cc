// The installer as the vendor builds it (scripts/build-release
// --release-keys; scripts/test gives the test build's key): it records the
// keys it trusts where readelf and the bill of materials show them, prints
// nothing else differently, and installs a release that
// scripts/make-release-tree made and signed only while it is untampered.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/signature.h"
#include "testing/base64.h"
#include "testing/release_root.h"
#include "testing/signing.h"
#include "testing/temp_dir.h"
#include "testing/tree.h"

namespace brinkvale {
namespace {

using test::ProcessResult;
using test::ReleaseDist;
using test::RunCaptured;

class ReleaseKeyedE2E : public test::ReleaseBuildTest {
 protected:
  void SetUp() override {
    ReleaseBuildTest::SetUp();
    if (IsSkipped()) return;
    if (const std::string missing = test::KeyedInstallerMissing(); !missing.empty()) GTEST_SKIP() << missing;
  }

  static std::string Keyed() { return ReleaseDist() + "/" + test::kKeyedInstaller; }
  static std::string Unverified() { return ReleaseDist() + "/" + test::kUnverifiedInstaller; }

  // The test key's id, from the comment minisign wrote in its .pub file.
  static std::string TestKeyId() {
    const std::string pub = ReadFile(BRINKVALE_TEST_PUBLIC_KEY_FILE).value_or("");
    const size_t line_end = pub.find('\n');
    return pub.substr(pub.rfind(' ', line_end) + 1, line_end - pub.rfind(' ', line_end) - 1);
  }
};

TEST_F(ReleaseKeyedE2E, RecordsItsKeysWhereReadelfAndTheBillOfMaterialsShowThem) {
  const std::string key = test::TestReleaseKey().public_key;
  EXPECT_EQ(
      test::TrustedKeysNote(Keyed()),
      fmt::format(R"({{"name":"brinkvale-installer","trustedKeys":[{{"id":"{}","key":"{}"}}]}})", TestKeyId(), key));
  EXPECT_EQ(test::TrustedKeysNote(Unverified()), R"({"name":"brinkvale-installer","trustedKeys":[]})");

  const std::string keyed_bom = ReadFile(Keyed() + ".cdx.json").value_or("");
  EXPECT_NE(
      keyed_bom.find(fmt::format("\"name\": \"brinkvale:trusted-key\",\n     \"value\": \"{} {}\"", TestKeyId(), key)),
      std::string::npos)
      << keyed_bom.substr(0, 1200);
  const std::string unverified_bom = ReadFile(Unverified() + ".cdx.json").value_or("");
  EXPECT_NE(unverified_bom.find("\"name\": \"brinkvale:trusted-keys\",\n     \"value\": \"none\""), std::string::npos)
      << unverified_bom.substr(0, 1200);

  // What the program prints does not tell the two apart.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--version"}}) {
    std::vector<std::string> keyed = {Keyed()}, unverified = {Unverified()};
    keyed.insert(keyed.end(), args.begin(), args.end());
    unverified.insert(unverified.end(), args.begin(), args.end());
    ProcessResult a = RunCaptured(keyed), b = RunCaptured(unverified);
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.err, b.err);
  }
}

// A release the kit lays out and signs with the test key, carrying the keyed
// installer (the kit refuses the unverified one), served by the real release
// server: installed as signed, refused with an executable swapped after
// signing, nothing of it placed.
TEST_F(ReleaseKeyedE2E, InstallsAKitMadeReleaseAndRefusesATamperedOne) {
  const std::string source = BRINKVALE_SOURCE_DIR;
  test::TempDir tmp;
  const std::string t = tmp.path();
  test::WriteTree(t + "/src", {{"server", "#!/bin/sh\necho brinkvale-server\n"},
                               {"node", "#!/bin/sh\necho brinkvale-node\n"},
                               {"agent", "#!/bin/sh\necho brinkvale-agent\n"},
                               {"web/index.html", "<p>panel\n"},
                               {"nginx/configure", "#!/bin/sh\n"}});
  auto kit = [&](const std::string& installer) {
    return RunCaptured({source + "/scripts/make-release-tree", "--out", t + "/site", "--server", t + "/src/server",
                        "--node", t + "/src/node", "--agent", t + "/src/agent", "--web", t + "/src/web",
                        "--nginx-source", t + "/src/nginx", "--installer", installer, "--sign-key",
                        BRINKVALE_TEST_SECRET_KEY_FILE, "--expires-days", "1"});
  };
  ProcessResult refused = kit(Unverified());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "make-release-tree: --installer " + Unverified() +
                             " trusts no key: it would install whatever a server sends (build it with "
                             "scripts/build-release --release-keys); --allow-installer-without-key publishes it "
                             "anyway\n");
  ProcessResult made = kit(Keyed());
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_TRUE(made.out.starts_with("key id: " + TestKeyId() + "\n")) << made.out;
  const std::string published = t + "/site/releases/bin/brinkvale-installer";
  EXPECT_EQ(ReadFile(published).value_or("missing"), ReadFile(Keyed()).value_or(""));

  struct Case {
    std::string name;
    std::string server;  // what bin/brinkvale-server holds when the installer runs
    bool installs;
  };
  const std::vector<Case> cases = {
      {"as signed", "#!/bin/sh\necho brinkvale-server\n", true},
      // Of the same size, so that only its hash gives it away.
      {"server swapped after signing", "#!/bin/sh\necho attacker-server!\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string run = t + "/" + (c.installs ? "signed" : "tampered");
    const std::string root = run + "/root", state = run + "/state";
    test::WriteText(t + "/site/releases/bin/brinkvale-server", c.server, 0755);
    ProcessResult prepared = RunCaptured({source + "/release/release-server.sh", "--root", t + "/site", "--port", "443",
                                          "--dir", state + "/release", "--prepare"});
    ASSERT_EQ(prepared.status, 0) << prepared.err;
    // The installer as the release publishes it.
    test::CopyTestFile(published, root + "/brinkvale-installer");
    test::MakeBareRoot(root, {});
    test::CopyTestFile(state + "/release/ca.pem", root + "/etc/ssl/certs/ca-certificates.crt");
    ProcessResult install =
        RunCaptured({"/usr/bin/unshare", "--net", source + "/testing/release-root.sh", "--root", root, "--site",
                     t + "/site", "--state", state, "--", "/brinkvale-installer", "install"});
    const std::string placed = root + "/var/lib/brinkvale/bin/brinkvale-server";
    if (c.installs) {
      EXPECT_EQ(ReadFile(placed).value_or("missing"), c.server) << install.out << install.err;
      EXPECT_NE(install.out.find("(SHA-256 verified against the signed manifest)"), std::string::npos) << install.out;
    } else {
      EXPECT_EQ(install.status, 1);
      EXPECT_NE(install.out.find("unable to verify downloaded file: bin/brinkvale-server has SHA-256 "),
                std::string::npos)
          << install.out;
      EXPECT_FALSE(Stat(placed)) << placed;
      EXPECT_EQ(test::Names(root + "/var/lib/brinkvale/bin"), std::vector<std::string>{}) << install.out;
    }
  }
}

// The id the build records beside each key it compiles in (the packaging
// note, the bill of materials; cmake/key_id.cmake) is the one minisign
// prints and the installer's own code reads: hexadecimal without leading
// zeros, a zero further in kept.
TEST(ReleaseKeyIdTest, TheBuildNamesEachKeyAsMinisignDoes) {
  struct Row {
    uint64_t id;
    const char* printed;
  };
  const Row rows[] = {
      {0x0901964EB742BC5CULL, "901964EB742BC5C"},
      {0xA495BFF4E664D090ULL, "A495BFF4E664D090"},
      {0x00000000000000A0ULL, "A0"},
      {0, "0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.printed);
    std::string bytes = "Ed";
    for (int shift = 0; shift < 64; shift += 8) bytes += static_cast<char>((row.id >> shift) & 0xff);
    bytes += std::string(32, '\x01');
    const std::string key = test::EncodedBase64(bytes);
    ErrorOr<std::vector<signature::PublicKey>> parsed = signature::ParsePublicKeys(key);
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(signature::KeyIdText(parsed->front().Id), row.printed);
    ProcessResult run =
        RunCaptured({"cmake", "-DKEY=" + key, "-P", std::string(BRINKVALE_SOURCE_DIR) + "/cmake/key_id.cmake"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, std::string(row.printed) + "\n");
  }
}

}  // namespace
}  // namespace brinkvale
