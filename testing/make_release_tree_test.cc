// scripts/make-release-tree: what it refuses, the modes it gives, and the
// list it signs (checked with the real minisign and sha256sum).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "release/layout.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"
#include "testing/tree.h"

namespace brinkvale::test {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

class MakeReleaseTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteTree(tmp_.path(), {{"server", "s"},
                            {"node", "n"},
                            {"agent", "a"},
                            {"web/index.html", "<p>"},
                            {"web/css/site.css", "body{}"},
                            {"nginx/configure", "#!/bin/sh\n"}});
  }

  // The script under umask 077, as a careful administrator's shell has it.
  ProcessResult Make(const std::vector<std::string>& extra = {}) {
    const std::string t = tmp_.path();
    std::vector<std::string> argv = {"bash",
                                     "-c",
                                     "umask 077 && exec \"$@\"",
                                     "-",
                                     std::string(BRINKVALE_SOURCE_DIR) + "/scripts/make-release-tree",
                                     "--out",
                                     t + "/out",
                                     "--server",
                                     t + "/server",
                                     "--node",
                                     t + "/node",
                                     "--agent",
                                     t + "/agent",
                                     "--web",
                                     t + "/web",
                                     "--nginx-source",
                                     t + "/nginx"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return RunProcess(argv);
  }

  // A key pair without a password, made by minisign at tmp_/key.pub and
  // tmp_/key; returns the public key line.
  std::string MakeKey() {
    const std::string t = tmp_.path();
    ProcessResult made = RunProcess({"minisign", "-G", "-W", "-p", t + "/key.pub", "-s", t + "/key"});
    EXPECT_EQ(made.status, 0) << Diagnose(made);
    std::string pub = ReadText(t + "/key.pub");
    pub.pop_back();
    return pub.substr(pub.rfind('\n') + 1);
  }

  // The checks anyone can make by hand: the signature with the public key,
  // then every listed file against its SHA-256.
  void ExpectVerifies(const std::string& public_key) {
    const std::string releases = tmp_.path() + "/out/releases";
    ProcessResult signature = RunProcess({"minisign", "-Vm", releases + "/SHA256SUMS", "-P", public_key});
    EXPECT_EQ(signature.status, 0) << Diagnose(signature);
    ProcessOptions in_releases;
    in_releases.dir = releases;
    ProcessResult sums = RunProcess({"sha256sum", "-c", "--strict", "SHA256SUMS"}, in_releases);
    EXPECT_EQ(sums.status, 0) << Diagnose(sums);
  }

  // The signed comment, from the line minisign writes it on.
  std::string TrustedComment() {
    const std::string sig = ReadText(tmp_.path() + "/out/releases/SHA256SUMS.minisig");
    constexpr std::string_view kPrefix = "\ntrusted comment: ";
    const size_t at = sig.find(kPrefix);
    if (at == std::string::npos) return "<none>";
    const size_t from = at + kPrefix.size();
    return sig.substr(from, sig.find('\n', from) - from);
  }

  TempDir tmp_;
};

TEST_F(MakeReleaseTreeTest, GivesEveryoneReadAccessWhateverTheUmask) {
  ProcessResult run = Make();
  ASSERT_EQ(run.status, 0) << run.err;
  // Where the installer fetches the source tree from, without the slashes.
  std::string nginx = std::string(release::kNginxSource).substr(1);
  nginx.pop_back();
  EXPECT_THAT(
      ReadTree(tmp_.path() + "/out"),
      ElementsAre("d 755 releases", "d 755 releases/bin", "f 755 releases/bin/brinkvale-agent=a",
                  "f 755 releases/bin/brinkvale-node=n", "f 755 releases/bin/brinkvale-server=s", "d 755 " + nginx,
                  "f 644 " + nginx + "/configure=#!/bin/sh\n", "d 755 releases/web", "d 755 releases/web/css",
                  "f 644 releases/web/css/site.css=body{}", "f 644 releases/web/index.html=<p>"));
  EXPECT_EQ(ModeOf(tmp_.path() + "/out"), "755");
}

TEST_F(MakeReleaseTreeTest, RefusesNamesThatListingsHide) {
  for (const char* hidden : {"web/.well-known/security.txt", "nginx/.hgtags"}) {
    SCOPED_TRACE(hidden);
    WriteTree(tmp_.path(), {{hidden, "x"}});
    ProcessResult run = Make();
    EXPECT_EQ(run.status, 1);
    std::string name = std::string(hidden);
    std::string top = name.substr(0, name.find('/'));
    std::string rest = name.substr(top.size() + 1);
    rest = rest.substr(0, rest.find('/'));
    EXPECT_EQ(run.err,
              "make-release-tree: names beginning with \".\" are left out of directory listings, "
              "remove or rename: " +
                  tmp_.path() + "/" + top + "/" + rest + "\n");
    EXPECT_EQ(ModeOf(tmp_.path() + "/out"), "missing");
    std::filesystem::remove_all(tmp_.path() + "/" + top + "/" + rest);
  }
}

TEST_F(MakeReleaseTreeTest, SignsAListOfEveryFileThatSha256sumAndMinisignAccept) {
  // "Z" sorts before "a" byte by byte, after it in most locales.
  WriteTree(tmp_.path(), {{"installer", "i"}, {"web/Zebra.txt", "z"}, {"web/a b.txt", "blank"}});
  const std::string public_key = MakeKey();
  ProcessResult run =
      Make({"--installer", tmp_.path() + "/installer", "--sign-key", tmp_.path() + "/key", "--expires-days", "30"});
  ASSERT_EQ(run.status, 0) << run.err;
  ExpectVerifies(public_key);

  // One entry per file below releases/, the list itself aside, in byte
  // order, each after the line that gives its size.
  const std::string releases = tmp_.path() + "/out/releases";
  std::vector<std::string> files;
  for (const std::string& line : ReadTree(releases)) {
    if (!line.starts_with("f ")) continue;
    std::string path = line.substr(6, line.find('=') - 6);
    if (!path.starts_with("SHA256SUMS")) files.push_back(path);
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> listed;
  std::string sums = ReadText(releases + "/SHA256SUMS");
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = sums.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(sums.substr(at, end - at));
  }
  ASSERT_EQ(lines.size() % 2, 0u) << sums;
  for (size_t i = 0; i < lines.size(); i += 2) {
    EXPECT_THAT(lines[i + 1], MatchesRegex("[0-9a-f]{64}  .+"));
    const std::string path = lines[i + 1].substr(66);
    EXPECT_EQ(lines[i], fmt::format("# size {} {}", std::filesystem::file_size(releases + "/" + path), path));
    listed.push_back(path);
  }
  EXPECT_EQ(listed, files);
  EXPECT_EQ(listed.size(), 9u);
  EXPECT_EQ(ModeOf(releases + "/SHA256SUMS"), "644");
  EXPECT_EQ(ModeOf(releases + "/SHA256SUMS.minisig"), "644");

  // Expiry 30 days after the signing time, in minisign's own field style.
  long timestamp = 0, expires = 0;
  const std::string comment = TrustedComment();
  ASSERT_EQ(std::sscanf(comment.c_str(), "timestamp:%ld\texpires:%ld\t", &timestamp, &expires), 2) << comment;
  EXPECT_EQ(comment, fmt::format("timestamp:{}\texpires:{}\tfile:SHA256SUMS", timestamp, expires));
  EXPECT_EQ(expires - timestamp, 30 * 86400);
}

TEST_F(MakeReleaseTreeTest, WithoutExpiryTheCommentNamesNone) {
  const std::string public_key = MakeKey();
  ProcessResult run = Make({"--sign-key", tmp_.path() + "/key", "--no-expiry"});
  ASSERT_EQ(run.status, 0) << run.err;
  ExpectVerifies(public_key);
  EXPECT_THAT(TrustedComment(), MatchesRegex("timestamp:[0-9]+\tfile:SHA256SUMS"));
}

TEST_F(MakeReleaseTreeTest, RefusesWhatCannotBeSigned) {
  MakeKey();
  const std::string key = tmp_.path() + "/key";
  const std::string not_a_key = tmp_.path() + "/key.pub";
  struct Case {
    std::vector<std::string> args;
    std::string message;  // after "make-release-tree: "
  };
  const std::vector<Case> cases = {
      {{"--sign-key", key, "--expires-days", "0"},
       "--expires-days takes a whole number of days from 1 to 99999: \"0\""},
      {{"--sign-key", key, "--expires-days", "-3"},
       "--expires-days takes a whole number of days from 1 to 99999: \"-3\""},
      {{"--sign-key", key, "--expires-days", ""}, "--expires-days takes a whole number of days from 1 to 99999: \"\""},
      {{"--sign-key", key, "--expires-days", "1.5"},
       "--expires-days takes a whole number of days from 1 to 99999: \"1.5\""},
      {{"--sign-key", key, "--expires-days", "100000"},
       "--expires-days takes a whole number of days from 1 to 99999: \"100000\""},
      {{"--expires-days", "30"}, "--expires-days needs --sign-key"},
      // How long a release may be replayed is chosen, never defaulted.
      {{"--sign-key", key},
       "--sign-key needs --expires-days N (a signed release is refused N days later) or "
       "--no-expiry"},
      {{"--sign-key", key, "--no-expiry", "--expires-days", "30"}, "--expires-days and --no-expiry exclude each other"},
      {{"--no-expiry"}, "--no-expiry needs --sign-key"},
      {{"--sign-key", tmp_.path() + "/nokey", "--no-expiry"}, "not a file: " + tmp_.path() + "/nokey"},
      // minisign says why on its own line first.
      {{"--sign-key", not_a_key, "--no-expiry"}, "minisign could not sign with " + not_a_key},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    ProcessResult run = Make(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.ends_with("make-release-tree: " + c.message + "\n")) << run.err;
    EXPECT_EQ(Names(tmp_.path()),
              (std::vector<std::string>{"agent", "key", "key.pub", "nginx", "node", "server", "web"}));
  }
}

// Every byte sha256sum escapes in a name (checked below against sha256sum
// itself), in the web bundle or the source tree, and a link: refused before
// anything is written.
TEST_F(MakeReleaseTreeTest, RefusesToSignALinkOrANameSha256sumWouldEscape) {
  MakeKey();
  struct Case {
    std::string name;
    std::string shown;  // after the refusal's text
  } cases[] = {
      {"web/link", "web/link"},
      {"web/back\\slash", "web/back\\\\slash"},
      {"web/new\nline", "web/new\\nline"},
      {"web/carriage\rreturn", "web/carriage\\rreturn"},
      {"nginx/src/a\rb.c", "brinkvale-nginx-1.30.3/src/a\\rb.c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const std::string path = tmp_.path() + "/" + c.name;
    if (c.name == "web/link") {
      std::filesystem::create_symlink("/etc/passwd", path);
    } else {
      WriteText(path, "x");
      // sha256sum marks the line it escapes with a leading backslash.
      ProcessResult sum = RunProcess({"sha256sum", "--", path});
      EXPECT_TRUE(sum.out.starts_with("\\")) << sum.out;
    }
    ProcessResult run = Make({"--sign-key", tmp_.path() + "/key", "--no-expiry"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "make-release-tree: only files and directories whose names hold no newline, carriage return or "
              "backslash can be signed: " +
                  c.shown + "\n");
    EXPECT_EQ(Names(tmp_.path()),
              (std::vector<std::string>{"agent", "key", "key.pub", "nginx", "node", "server", "web"}));
    std::filesystem::remove(path);
  }
}

// The two commands the README gives an administrator, run as written there
// (the vendor's key in place of RW…) in a release the kit made and signed.
TEST_F(MakeReleaseTreeTest, TheReadmesChecksPassAPublishedInstallerAndRefuseAChangedOne) {
  const std::string kVerifyList = "minisign -Vm SHA256SUMS -P 'RW…'";
  const std::string kCheckInstaller = "grep ' bin/brinkvale-installer$' SHA256SUMS | sha256sum -c";
  const std::string readme = ReadText(std::string(BRINKVALE_SOURCE_DIR) + "/README.md");
  ASSERT_NE(readme.find("\n" + kVerifyList + "\n" + kCheckInstaller + "\n"), std::string::npos);

  WriteTree(tmp_.path(), {{"installer", "the installer"}});
  const std::string public_key = MakeKey();
  ProcessResult other =
      RunProcess({"minisign", "-G", "-W", "-p", tmp_.path() + "/other.pub", "-s", tmp_.path() + "/other"});
  ASSERT_EQ(other.status, 0) << Diagnose(other);
  std::string other_pub = ReadText(tmp_.path() + "/other.pub");
  other_pub.pop_back();
  const std::string other_key = other_pub.substr(other_pub.rfind('\n') + 1);

  const std::string releases = tmp_.path() + "/out/releases";
  const std::string installer = releases + "/bin/brinkvale-installer";
  auto change_installer = [&] { WriteText(installer, "the installer, changed", 0755); };
  struct Case {
    std::string name;
    std::function<void()> fault;
    std::string key;
    ProcessResult list;  // what the first command prints (status, out, err)
    ProcessResult file;  // what the second prints
  };
  const std::string verified = "Signature and comment signature verified\n";
  const ProcessResult ok_file = {"bin/brinkvale-installer: OK\n", "", 0};
  const std::vector<Case> cases = {
      {"as published", [] {}, public_key, {verified, "", 0}, ok_file},
      {"installer changed",
       change_installer,
       public_key,
       {verified, "", 0},
       {"bin/brinkvale-installer: FAILED\n", "sha256sum: WARNING: 1 computed checksum did NOT match\n", 1}},
      {"list altered to match a changed installer",
       [&] {
         change_installer();
         std::string sums = ReadText(releases + "/SHA256SUMS");
         const std::string entry = "  bin/brinkvale-installer\n";
         const size_t at = sums.find(entry);
         ASSERT_GE(at, 64u);
         ProcessResult hashed = RunProcess({"sha256sum", installer});
         sums.replace(at - 64, 64, hashed.out.substr(0, 64));
         WriteText(releases + "/SHA256SUMS", sums);
       },
       public_key,
       {"", "Signature verification failed\n", 1},
       {"bin/brinkvale-installer: OK\n", "", 0}},
      {"signed by another key", [] {}, other_key, {"", "", 1}, ok_file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(tmp_.path() + "/out");
    ProcessResult made =
        Make({"--installer", tmp_.path() + "/installer", "--sign-key", tmp_.path() + "/key", "--expires-days", "1"});
    ASSERT_EQ(made.status, 0) << made.err;
    c.fault();
    ProcessOptions in_releases;
    in_releases.dir = releases;
    std::string verify = kVerifyList;
    verify.replace(verify.find("RW…"), std::string_view("RW…").size(), c.key);
    ProcessResult list = RunProcess({"bash", "-c", verify}, in_releases);
    EXPECT_EQ(list.status, c.list.status) << Diagnose(list);
    EXPECT_TRUE(list.out.starts_with(c.list.out)) << list.out;
    if (c.key == other_key) {
      // minisign prints a key id without its leading zeros.
      EXPECT_THAT(list.err, MatchesRegex("Signature key id in SHA256SUMS.minisig is [0-9A-F]{1,16}\n"
                                         "but the key id in the public key is [0-9A-F]{1,16}\n"));
    } else {
      EXPECT_EQ(list.err, c.list.err);
    }
    ProcessResult file = RunProcess({"bash", "-c", kCheckInstaller}, in_releases);
    EXPECT_EQ(file.status, c.file.status);
    EXPECT_EQ(file.out, c.file.out);
    EXPECT_EQ(file.err, c.file.err);
  }
}

}  // namespace
}  // namespace brinkvale::test
