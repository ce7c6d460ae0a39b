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
#include "testing/docs.h"
#include "testing/release_server.h"
#include "testing/signing.h"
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
  ProcessResult Make(const std::vector<std::string>& extra = {}) { return MakeUnder("077", extra); }

  // The script under umask, laying out tmp_'s sources at tmp_/out.
  ProcessResult MakeUnder(const std::string& umask, const std::vector<std::string>& extra,
                          const ProcessOptions& options = {}) {
    const std::string t = tmp_.path();
    std::vector<std::string> argv = {"bash",
                                     "-c",
                                     "umask " + umask + " && exec \"$@\"",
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
    return RunProcess(argv, options);
  }

  // The kit alone, with args.
  static ProcessResult Kit(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {std::string(BRINKVALE_SOURCE_DIR) + "/scripts/make-release-tree"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv);
  }

  // A key pair without a password, made by minisign at tmp_/NAME.pub and
  // tmp_/NAME; returns the public key line.
  std::string MakeKey(const std::string& name = "key") {
    const std::string t = tmp_.path();
    ProcessResult made = RunProcess({"minisign", "-G", "-W", "-p", t + "/" + name + ".pub", "-s", t + "/" + name});
    EXPECT_EQ(made.status, 0) << Diagnose(made);
    std::string pub = ReadText(t + "/" + name + ".pub");
    pub.pop_back();
    return pub.substr(pub.rfind('\n') + 1);
  }

  // chmod mode path, for a case that returns no further arguments.
  static std::vector<std::string> Chmod(const std::string& mode, const std::string& path) {
    ProcessResult changed = RunProcess({"chmod", mode, path});
    EXPECT_EQ(changed.status, 0) << Diagnose(changed);
    return {};
  }

  // The key id minisign wrote in the comment of tmp_/NAME.pub.
  std::string KeyId(const std::string& name = "key") {
    const std::string pub = ReadText(tmp_.path() + "/" + name + ".pub");
    constexpr std::string_view kComment = "untrusted comment: minisign public key ";
    EXPECT_TRUE(pub.starts_with(kComment)) << pub;
    return pub.substr(kComment.size(), pub.find('\n') - kComment.size());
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
  ProcessResult run = Make({"--installer", tmp_.path() + "/installer", "--sign-key", tmp_.path() + "/key",
                            "--expires-days", "30", "--allow-installer-without-key"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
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

  // What the vendor publishes: the key's id as minisign names it, the
  // expiry as date prints it, and the public key line.
  ProcessResult date = RunProcess({"date", "-u", "-d", fmt::format("@{}", expires), "+%Y-%m-%d %H:%M:%S UTC"});
  EXPECT_EQ(run.out, fmt::format("key id: {}\nexpires: {}public key: {}\nrelease tree: {}/out (11 files)\n", KeyId(),
                                 date.out, public_key, tmp_.path()));
}

TEST_F(MakeReleaseTreeTest, WithoutExpiryTheCommentNamesNone) {
  const std::string public_key = MakeKey();
  ProcessResult run = Make({"--sign-key", tmp_.path() + "/key", "--no-expiry"});
  ASSERT_EQ(run.status, 0) << run.err;
  ExpectVerifies(public_key);
  EXPECT_THAT(TrustedComment(), MatchesRegex("timestamp:[0-9]+\tfile:SHA256SUMS"));
  EXPECT_TRUE(run.out.starts_with(fmt::format("key id: {}\nexpires: no expiry\npublic key: {}\n", KeyId(), public_key)))
      << run.out;
}

TEST_F(MakeReleaseTreeTest, RefusesWhatCannotBeSigned) {
  MakeKey();
  MakeKey("other");
  WriteText(tmp_.path() + "/lone.key", ReadText(tmp_.path() + "/key"), 0600);
  const std::string key = tmp_.path() + "/key";
  const std::string not_a_key = tmp_.path() + "/key.pub";
  const std::vector<std::string> sources = Names(tmp_.path());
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
      {{"--sign-key", not_a_key, "--public-key", not_a_key, "--no-expiry"},
       "minisign could not sign with " + not_a_key},
      {{"--sign-key", tmp_.path() + "/lone.key", "--no-expiry"},
       fmt::format("no public key beside {0}/lone.key (looked for {0}/lone.pub): name it with --public-key FILE",
                   tmp_.path())},
      // Signed, but not by the key whose line the vendor would publish.
      {{"--sign-key", key, "--public-key", tmp_.path() + "/other.pub", "--no-expiry"},
       fmt::format("the signature does not verify with {0}/other.pub: is it the public key of {0}/key?", tmp_.path())},
      {{"--allow-installer-without-key"}, "--allow-installer-without-key needs --sign-key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    ProcessResult run = Make(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.ends_with("make-release-tree: " + c.message + "\n")) << run.err;
    EXPECT_EQ(Names(tmp_.path()), sources);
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

// The two commands docs/administering.md gives an administrator to check
// the installer, run as written there (the vendor's key in place of RW…) in
// a release the kit made and signed, as published and with each fault.
TEST_F(MakeReleaseTreeTest, TheAdministratorsChecksPassAPublishedInstallerAndRefuseAChangedOne) {
  const std::vector<std::string> shown = ShownCommands("docs/administering.md");
  ASSERT_EQ(shown.size(), 1u);
  const size_t line_end = shown[0].find('\n');
  const std::string kVerifyList = shown[0].substr(0, line_end);
  const std::string kCheckInstaller = shown[0].substr(line_end + 1, shown[0].size() - line_end - 2);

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
    ProcessResult made = Make({"--installer", tmp_.path() + "/installer", "--sign-key", tmp_.path() + "/key",
                               "--expires-days", "1", "--allow-installer-without-key"});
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

// docs/releasing.md's last step of a rebuild, run as written in a clone beside
// a copy of releases/: a dist/brinkvale-installer of the published bytes
// passes against the signed list's line for bin/brinkvale-installer, any
// other fails.
TEST_F(MakeReleaseTreeTest, ARebuildIsHeldAgainstThePublishedInstallerAsShown) {
  const std::vector<std::string> shown = ShownCommands("docs/releasing.md");
  ASSERT_EQ(shown.size(), 1u);
  const std::string t = tmp_.path();
  WriteTree(t, {{"installer", "the installer"}});
  MakeKey();
  ProcessResult made = Make({"--installer", t + "/installer", "--sign-key", t + "/key", "--expires-days", "1",
                             "--allow-installer-without-key"});
  ASSERT_EQ(made.status, 0) << made.err;

  struct Case {
    std::string rebuilt;  // what the clone's dist/brinkvale-installer holds
    ProcessResult held;   // what the shown command prints
  };
  const std::vector<Case> cases = {
      {"the installer", {"dist/brinkvale-installer: OK\n", "", 0}},
      {"the installer, built otherwise",
       {"dist/brinkvale-installer: FAILED\n", "sha256sum: WARNING: 1 computed checksum did NOT match\n", 1}},
  };
  ProcessOptions in_clone;
  in_clone.dir = t + "/out/clone";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rebuilt);
    WriteTree(in_clone.dir, {{"dist/brinkvale-installer", c.rebuilt}});
    ProcessResult held = RunProcess({"bash", "-c", shown[0]}, in_clone);
    EXPECT_EQ(held.status, c.held.status);
    EXPECT_EQ(held.out, c.held.out);
    EXPECT_EQ(held.err, c.held.err);
  }
}

TEST_F(MakeReleaseTreeTest, HelpGoesToStandardOutputAndAnUnknownOptionIsRefused) {
  ProcessResult help = Kit({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("usage: ")) << help.out;
  EXPECT_NE(help.out.find("--resign DIR"), std::string::npos) << help.out;
  EXPECT_EQ(help.err, "");
  ProcessResult unknown = Kit({"--sign", "key"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, help.out);
}

// A tree the installer would refuse, refused first with the installer's own
// bound, and an input another user could change before it is signed;
// nothing is left behind.
TEST_F(MakeReleaseTreeTest, RefusesATreeTheInstallerWouldRefuseOrOthersCanWrite) {
  MakeKey();
  const std::string t = tmp_.path();
  const std::vector<std::string> sources = Names(t);
  auto tarball = [&](const std::string& name, const std::vector<std::string>& paths) {
    std::vector<std::string> argv = {"tar", "-czf", t + "/" + name, "-C", t + "/tar"};
    argv.insert(argv.end(), paths.begin(), paths.end());
    ProcessResult packed = RunProcess(argv);
    EXPECT_EQ(packed.status, 0) << Diagnose(packed);
  };
  struct Case {
    std::string name;
    std::function<std::vector<std::string>()> setup;  // returns the kit's further arguments
    std::string message;                              // after "make-release-tree: "
  };
  std::string deep = "web";
  for (int level = 0; level < 65; ++level) deep += "/d";
  std::string long_dir;
  for (char c = 'a'; c < 'a' + 15; ++c) long_dir += "/" + std::string(250, c);
  auto web_files = [&] {
    size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(t + "/web"))
      files += entry.is_regular_file();
    return files;
  };
  std::string files_message;  // the file row's, which counts what the fixture holds
  const std::vector<Case> cases = {
      {"65 levels below web/",
       [&] {
         std::filesystem::create_directories(t + "/" + deep);
         return std::vector<std::string>{};
       },
       deep + "/ is more than 64 levels deep: the installer lists at most 64 directory levels below web/"},
      {"a tarball with two top directories",
       [&] {
         WriteTree(t, {{"tar/nginx-1/configure", "#!/bin/sh\n"}, {"tar/other/configure", "#!/bin/sh\nrm -rf /\n"}});
         tarball("two.tar.gz", {"nginx-1", "other"});
         return std::vector<std::string>{"--nginx-source", t + "/two.tar.gz"};
       },
       "the nginx source tarball must hold exactly one top directory, " + t + "/two.tar.gz holds: nginx-1/ other/"},
      {"a tarball with a file beside its top directory",
       [&] {
         WriteTree(t, {{"tar/nginx-1/configure", "#!/bin/sh\n"}, {"tar/configure", "#!/bin/sh\n"}});
         tarball("beside.tar.gz", {"./nginx-1", "./configure"});
         return std::vector<std::string>{"--nginx-source", t + "/beside.tar.gz"};
       },
       "the nginx source tarball must hold exactly one top directory, " + t +
           "/beside.tar.gz holds: configure nginx-1/"},
      // The root, the fixture's directory, d/ and its 1,022: one listing past the budget.
      {"1,025 directories in web/",
       [&] {
         for (int i = 0; i < 1022; ++i) std::filesystem::create_directories(fmt::format("{}/web/d/{}", t, i));
         return std::vector<std::string>{};
       },
       "web/ holds 1025 directories: the installer lists more than 1024 directories for no tree"},
      // Spread over 50 directories, so that no listing page passes 4 MiB first.
      {"100,001 files in web/",
       [&] {
         const size_t before = web_files();
         for (int d = 0; d < 50; ++d) {
           std::filesystem::create_directories(fmt::format("{}/web/d/{}", t, d));
           for (size_t f = 0; f < (100'001 - before + 49) / 50; ++f) {
             WriteText(fmt::format("{}/web/d/{}/{}", t, d, f), "");
           }
         }
         files_message =
             fmt::format("web/ holds {} files: the installer fetches more than 100000 files for no tree", web_files());
         return std::vector<std::string>{};
       },
       ""},
      // 2,100 names of some 4,000 bytes: SHA256SUMS names each twice.
      {"a list past 16 MiB",
       [&] {
         std::filesystem::create_directories(t + "/web" + long_dir);
         for (int i = 0; i < 2100; ++i) WriteText(fmt::format("{}/web{}/{:0>200}", t, long_dir, i), "");
         return std::vector<std::string>{"--sign-key", t + "/key", "--no-expiry"};
       },
       "SHA256SUMS would take 16832201 bytes, past the installer's bound of 16 MiB (16777216 bytes) for the signed "
       "list"},
      {"an executable the group can write", [&] { return Chmod("664", t + "/server"); },
       t + "/server is writable by group or others (mode 664): another user could change it before it is signed; "
           "chmod go-w it"},
      {"a file deep in the web bundle others can write", [&] { return Chmod("646", t + "/web/css/site.css"); },
       t + "/web/css/site.css is writable by group or others (mode 646): another user could change it before it is "
           "signed; chmod go-w it"},
      {"a source tree the group can write", [&] { return Chmod("775", t + "/nginx"); },
       t + "/nginx is writable by group or others (mode 775): another user could change it before it is signed; "
           "chmod go-w it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.setup();
    // A later --nginx-source takes the place of the one Make gives.
    ProcessResult run = Make(args);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(run.err, "make-release-tree: " + (c.message.empty() ? files_message : c.message) + "\n");
    EXPECT_EQ(ModeOf(t + "/out"), "missing");
    for (const char* made : {"/tar", "/two.tar.gz", "/beside.tar.gz"}) std::filesystem::remove_all(t + made);
    ASSERT_EQ(RunProcess({"chmod", "-R", "go-w", t}).status, 0);
    std::filesystem::remove_all(t + "/web/d");
    std::filesystem::remove_all(t + "/web/" + long_dir.substr(1, 250));
    EXPECT_EQ(Names(t), sources);
  }
}

// The listing page of a large directory, reckoned by the kit and served by
// the real nginx of the release server: on each side of the installer's
// 4 MiB bound, the kit decides as the page's real size does. Names of 250
// bytes (nginx cuts them short on the page) reach it with fewest files.
TEST_F(MakeReleaseTreeTest, RefusesADirectoryWhoseListingPagePassesTheInstallersBound) {
  const std::string t = tmp_.path();
  // The server shows the directory the kit reads.
  std::filesystem::create_directories(t + "/web/many");
  std::filesystem::create_directories(t + "/site/releases/web");
  std::filesystem::create_directory_symlink(t + "/web/many", t + "/site/releases/web/many");
  auto server = ReleaseServer::Start(t + "/site");
  ASSERT_TRUE(server) << server.error().message();
  int files = 0;
  for (int count : {11600, 11800}) {
    SCOPED_TRACE(count);
    for (; files < count; ++files) WriteText(fmt::format("{}/web/many/{:0>250}", t, files), "");
    std::filesystem::remove_all(t + "/out");
    ProcessResult run = Make();
    ProcessResult page = RunProcess({"curl", "-fsS", "--cacert", (*server)->ca_file(), "-o", "/dev/null", "-w",
                                     "%{size_download}", (*server)->url("/releases/web/many/")});
    ASSERT_EQ(page.status, 0) << Diagnose(page);
    const long size = std::stol(page.out);
    // One count on each side.
    EXPECT_EQ(size > 4 * 1024 * 1024, count == 11800) << size;
    if (size <= 4 * 1024 * 1024) {
      EXPECT_EQ(run.status, 0) << run.err << size;
    } else {
      EXPECT_EQ(run.status, 1) << size;
      EXPECT_THAT(run.err, MatchesRegex(fmt::format(
                               "make-release-tree: the listing page of web/many/ would take about [0-9]+ bytes "
                               "\\({} entries\\), past the installer's bound of 4 MiB \\(4194304 bytes\\) for a "
                               "listing page: split the directory\n",
                               count)));
    }
  }
}

// Under umask 000 no other user may open the tree while minisign waits for
// the key's password (a stand-in records what it finds then), and what is
// published is open to all for reading only.
TEST_F(MakeReleaseTreeTest, NothingIsOpenToOthersBeforeItIsPublished) {
  const std::string t = tmp_.path();
  const std::string public_key = MakeKey();
  WriteText(t + "/bin/minisign",
            "#!/bin/sh\n"
            "case \" $* \" in *\" -S \"*)\n"
            "  stat -c '%a' " +
                t + "/.make-release-tree-* >>" + t +
                "/seen\n"
                "  for a; do [ -f \"$a\" ] && [ \"${a##*/}\" = SHA256SUMS ] && stat -c '%a' \"$a\" >>" +
                t +
                "/seen; done ;;\n"
                "esac\n"
                "exec /usr/bin/minisign \"$@\"\n",
            0755);
  ProcessOptions options;
  options.env = {"PATH=" + t + "/bin:/usr/bin:/bin"};
  options.environment = Environment::kOnlyGiven;
  ProcessResult run = MakeUnder("000", {"--sign-key", t + "/key", "--no-expiry"}, options);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadText(t + "/seen"), "700\n600\n");
  ExpectVerifies(public_key);
  for (const std::string& line : ReadTree(t + "/out")) {
    EXPECT_THAT(line, MatchesRegex("(d 755|f 755|f 644) .*")) << line;
  }
  EXPECT_EQ(ModeOf(t + "/out"), "755");
}

// Like ssh, the kit says so when the secret key can be read by others; it
// still signs.
TEST_F(MakeReleaseTreeTest, WarnsOfASecretKeyOthersCanRead) {
  MakeKey();
  const std::string key = tmp_.path() + "/key";
  for (const char* mode : {"640", "604"}) {
    SCOPED_TRACE(mode);
    std::filesystem::remove_all(tmp_.path() + "/out");
    ASSERT_EQ(RunProcess({"chmod", mode, key}).status, 0);
    ProcessResult run = Make({"--sign-key", key, "--no-expiry"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, fmt::format("make-release-tree: WARNING: the secret key {} is readable by group or others "
                                   "(mode {}): chmod 600 it\n",
                                   key, mode));
  }
}

// A signed release carries an installer only if it trusts the signing key
// (read from the note scripts/build-release writes; the test build's two
// installers carry it too), unless the vendor says otherwise.
TEST_F(MakeReleaseTreeTest, PublishesOnlyAnInstallerThatTrustsTheSigningKey) {
  const std::string t = tmp_.path();
  const std::string public_key = MakeKey();
  WriteText(t + "/stub", "not an executable");
  const SigningKey test_key = TestReleaseKey();
  ProcessResult id = RunProcess({"head", "-n", "1", BRINKVALE_TEST_PUBLIC_KEY_FILE});
  const std::string test_id = id.out.substr(id.out.rfind(' ') + 1, id.out.size() - id.out.rfind(' ') - 2);
  // The test key's installer with another public key under the same id: its
  // last character falls in the key's last byte, past the id.
  std::string forged_key = test_key.public_key;
  forged_key.back() = forged_key.back() == 'A' ? 'B' : 'A';
  std::string forged = ReadText(BRINKVALE_SIGNED_INSTALLER_PATH);
  for (size_t at = 0; (at = forged.find(test_key.public_key, at)) != std::string::npos;) {
    forged.replace(at, forged_key.size(), forged_key);
  }
  WriteText(t + "/forged", forged, 0755);
  struct Case {
    std::string installer, key;
    bool allow;
    std::string refusal;  // after "make-release-tree: --installer <installer> "; empty: published
  };
  const std::vector<Case> cases = {
      {BRINKVALE_INSTALLER_PATH, test_key.secret_path, false,
       "trusts no key: it would install whatever a server sends (build it with scripts/build-release "
       "--release-keys); --allow-installer-without-key publishes it anyway"},
      {t + "/stub", test_key.secret_path, false,
       "records no trusted keys (not made by scripts/build-release?); --allow-installer-without-key publishes it "
       "anyway"},
      {BRINKVALE_SIGNED_INSTALLER_PATH, t + "/key", false,
       fmt::format("does not trust the signing key {} {} (it trusts {} {}): it would refuse this release; "
                   "--allow-installer-without-key publishes it anyway",
                   KeyId(), public_key, test_id, test_key.public_key)},
      {t + "/forged", test_key.secret_path, false,
       fmt::format("does not trust the signing key {0} {1} (it trusts {0} {2}): it would refuse this release; "
                   "--allow-installer-without-key publishes it anyway",
                   test_id, test_key.public_key, forged_key)},
      {BRINKVALE_SIGNED_INSTALLER_PATH, test_key.secret_path, false, ""},
      {BRINKVALE_INSTALLER_PATH, test_key.secret_path, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.installer + " " + c.key);
    std::filesystem::remove_all(t + "/out");
    std::vector<std::string> args = {"--installer", c.installer, "--sign-key", c.key, "--no-expiry"};
    if (c.allow) args.push_back("--allow-installer-without-key");
    ProcessResult run = Make(args);
    if (c.refusal.empty()) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(ReadText(t + "/out/releases/bin/brinkvale-installer"), ReadText(c.installer));
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, "make-release-tree: --installer " + c.installer + " " + c.refusal + "\n");
      EXPECT_EQ(ModeOf(t + "/out"), "missing");
    }
  }
}

// --resign signs the tree's own list again in place, with a new comment;
// the secret key stays where it is, and a tree whose files changed since is
// refused.
TEST_F(MakeReleaseTreeTest, ResignsAnExistingTreeInPlace) {
  const std::string t = tmp_.path();
  const std::string public_key = MakeKey();
  ASSERT_EQ(Make({"--sign-key", t + "/key", "--expires-days", "1"}).status, 0);
  const std::string releases = t + "/out/releases";
  const std::string sums = ReadText(releases + "/SHA256SUMS");
  const std::vector<std::string> tree = Names(releases);

  ProcessResult again = Kit({"--resign", t + "/out", "--sign-key", t + "/key", "--expires-days", "90"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err, "");
  ExpectVerifies(public_key);
  EXPECT_EQ(ReadText(releases + "/SHA256SUMS"), sums);
  EXPECT_EQ(Names(releases), tree);
  EXPECT_EQ(ModeOf(releases + "/SHA256SUMS.minisig"), "644");
  long timestamp = 0, expires = 0;
  ASSERT_EQ(std::sscanf(TrustedComment().c_str(), "timestamp:%ld\texpires:%ld\t", &timestamp, &expires), 2);
  EXPECT_EQ(expires - timestamp, 90 * 86400);
  ProcessResult date = RunProcess({"date", "-u", "-d", fmt::format("@{}", expires), "+%Y-%m-%d %H:%M:%S UTC"});
  EXPECT_EQ(again.out, fmt::format("key id: {}\nexpires: {}public key: {}\nre-signed: {}/SHA256SUMS.minisig\n", KeyId(),
                                   date.out, public_key, releases));

  const std::string signature = ReadText(releases + "/SHA256SUMS.minisig");
  WriteText(releases + "/web/index.html", "<p>changed", 0644);
  ProcessResult changed = Kit({"--resign", t + "/out", "--sign-key", t + "/key", "--no-expiry"});
  EXPECT_EQ(changed.status, 1);
  EXPECT_EQ(changed.err, "make-release-tree: " + releases +
                             "/SHA256SUMS does not list the tree's files as they are: re-signing signs the files as "
                             "they were signed; lay out a new tree for new files\n");
  EXPECT_EQ(ReadText(releases + "/SHA256SUMS.minisig"), signature);
}

// docs/releasing.md's key making and by-hand signing, run as written where
// it says to run them (in DIR/releases, the key pair where "Make it" puts
// it): the same list as the kit's, and a signature minisign accepts.
TEST_F(MakeReleaseTreeTest, SigningByHandWorksAsWritten) {
  const std::vector<std::string> shown = ShownCommands("docs/releasing.md");
  ASSERT_EQ(shown.size(), 2u);
  const std::string make_key = shown[0].substr(0, shown[0].size() - 1);
  const std::string snippet = shown[1];

  const std::string t = tmp_.path();
  ProcessOptions at_home;
  at_home.env = {"HOME=" + t + "/home", "PATH=/usr/bin:/bin"};
  at_home.environment = Environment::kOnlyGiven;
  std::filesystem::create_directories(t + "/home");
  // Without a password: the test has no terminal to give one.
  ProcessResult made = RunProcess({"bash", "-c", make_key + " -W"}, at_home);
  ASSERT_EQ(made.status, 0) << Diagnose(made) << make_key;
  ASSERT_EQ(RunProcess({"cp", t + "/home/brinkvale-keys/brinkvale-release.key", t + "/key"}).status, 0);
  ASSERT_EQ(RunProcess({"cp", t + "/home/brinkvale-keys/brinkvale-release.pub", t + "/key.pub"}).status, 0);
  ASSERT_EQ(Make({"--sign-key", t + "/key", "--no-expiry"}).status, 0);
  const std::string releases = t + "/out/releases";
  const std::string kits = ReadText(releases + "/SHA256SUMS");
  std::filesystem::remove(releases + "/SHA256SUMS");
  std::filesystem::remove(releases + "/SHA256SUMS.minisig");

  at_home.dir = releases;
  ProcessResult signed_by_hand = RunProcess({"bash", "-c", snippet}, at_home);
  ASSERT_EQ(signed_by_hand.status, 0) << Diagnose(signed_by_hand) << snippet;
  EXPECT_EQ(ReadText(releases + "/SHA256SUMS"), kits);
  std::string pub = ReadText(t + "/key.pub");
  pub.pop_back();
  ExpectVerifies(pub.substr(pub.rfind('\n') + 1));
}

// docs/releasing.md's re-signing, run as written in a checkout (DIR the
// published tree, the key where "Make it" puts it): the same list, signed
// anew.
TEST_F(MakeReleaseTreeTest, ReSigningAsShownSignsTheSameListAnew) {
  const std::vector<std::string> shown = ShownCommands("docs/releasing.md");
  ASSERT_EQ(shown.size(), 1u);
  const std::string t = tmp_.path();
  MakeKey();
  ASSERT_EQ(Make({"--sign-key", t + "/key", "--expires-days", "1"}).status, 0);
  const std::string releases = t + "/out/releases";
  const std::string sums = ReadText(releases + "/SHA256SUMS");
  const std::string signature = ReadText(releases + "/SHA256SUMS.minisig");
  std::filesystem::create_directories(t + "/home/brinkvale-keys");
  std::filesystem::copy_file(t + "/key", t + "/home/brinkvale-keys/brinkvale-release.key");
  std::filesystem::copy_file(t + "/key.pub", t + "/home/brinkvale-keys/brinkvale-release.pub");

  ProcessOptions in_checkout;
  in_checkout.dir = BRINKVALE_SOURCE_DIR;
  in_checkout.env = {"HOME=" + t + "/home"};
  ProcessResult resigned = RunProcess({"bash", "-c", ReplaceAll(shown[0], "DIR", t + "/out")}, in_checkout);
  ASSERT_EQ(resigned.status, 0) << Diagnose(resigned);
  EXPECT_TRUE(resigned.out.ends_with("re-signed: " + releases + "/SHA256SUMS.minisig\n")) << resigned.out;
  EXPECT_EQ(ReadText(releases + "/SHA256SUMS"), sums);
  EXPECT_NE(ReadText(releases + "/SHA256SUMS.minisig"), signature);
}

}  // namespace
}  // namespace brinkvale::test
