// brinkvale-fetch with --keys, against a signed release served by nginx.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/digest.h"
#include "testing/release_server.h"
#include "testing/signing.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"
#include "testing/tree.h"

namespace brinkvale {
namespace {

using test::Diagnose;
using test::ProcessResult;
using test::ReadText;

// Signs a small release, alters one file, then fetches from nginx over one running server: a file
// and a tree that match the manifest, a file that no longer does, and a URL outside the release.
// The order matters at the end, where the names left in tmp are compared with what the two good
// fetches placed.
TEST(FetchToolTest, KeysVerifyAFileAndATreeAgainstTheOriginsManifest) {
  test::TempDir tmp;
  const std::string releases = tmp.path() + "/root/releases";
  test::WriteTree(releases, {{"bin/brinkvale-server", "server\n"},
                             {"web/index.html", "<h1>hi</h1>\n"},
                             {"web/css/site.css", "body{}\n"},
                             {"other/x", "x"}});
  // The sums are taken while other/x still holds "x", and the signature is made over those sums.
  // Writing "y" afterwards leaves the manifest and its signature intact, so only the file's own
  // digest can give the change away.
  test::WriteSums(releases);
  const test::SigningKey key = test::NewSigningKey(tmp.path(), "vendor");
  // This trusted comment carries a timestamp and no expiry, and the fetches below still succeed
  // with it.
  test::SignFile(key, releases + "/SHA256SUMS", "timestamp:1765000000");
  test::WriteText(releases + "/other/x", "y");  // changed after signing
  auto server = test::ReleaseServer::Start(tmp.path() + "/root");
  ASSERT_TRUE(server) << server.error().message();

  // Each call names the test server's CA file and the vendor's public key first, then the case's
  // own arguments, so the cases differ only in URL, destination and --tree.
  auto fetch = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = {BRINKVALE_BINARY_DIR "/brinkvale-fetch", "--cacert", (*server)->ca_file(),
                                     "--keys", key.public_key};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::RunProcess(argv);
  };
  ProcessResult file = fetch({(*server)->url("/releases/bin/brinkvale-server"), tmp.path() + "/server"});
  ASSERT_EQ(file.status, 0) << Diagnose(file);
  EXPECT_EQ(ReadText(tmp.path() + "/server"), "server\n");
  // The tree starts at web/ while the manifest's names start at releases, so a file mirrored as
  // css/site.css has to be looked up as web/css/site.css.
  ProcessResult tree = fetch({"--tree", (*server)->url("/releases/web/"), tmp.path() + "/web"});
  ASSERT_EQ(tree.status, 0) << Diagnose(tree);
  EXPECT_EQ(ReadText(tmp.path() + "/web/css/site.css"), "body{}\n");

  // The server delivers "y" without any transport error; the refusal comes from comparing its
  // SHA-256 with the digest of "x" in the manifest.
  ProcessResult changed = fetch({(*server)->url("/releases/other/x"), tmp.path() + "/x"});
  EXPECT_EQ(changed.status, 1);
  EXPECT_EQ(changed.err, fmt::format("unable to verify downloaded file: other/x has SHA-256 {}, the signed manifest "
                                     "says {}\n",
                                     Sha256Hex("y"), Sha256Hex("x")));
  // Nothing was written at /elsewhere/x, yet the expected error speaks of the signed release and
  // not of a missing page: the URL is judged by its place.
  ProcessResult outside = fetch({(*server)->url("/elsewhere/x"), tmp.path() + "/x"});
  EXPECT_EQ(outside.status, 1);
  EXPECT_EQ(outside.err, fmt::format("{} is not below the signed release {}\n", (*server)->url("/elsewhere/x"),
                                     (*server)->url("/releases/")));
  // Both refused fetches were to write tmp/x. Its absence here, with no further name beside the
  // expected ones, shows that neither left a target or a temporary behind.
  EXPECT_EQ(test::Names(tmp.path()), (std::vector<std::string>{"root", "server", "vendor.key", "vendor.pub", "web"}));
}

// A release published by the kit (sizes, an expiry), then changed per row as
// an attacker or a careless vendor would; the row's command is the kit itself
// or brinkvale-fetch --keys against nginx serving the release. Each refusal
// prints its exact error, places nothing and leaves no temporary. A fetch
// with a bound runs under that RLIMIT_FSIZE: a temporary that grew past it
// would fail its write ("file too large") or end the fetch by SIGXFSZ.
TEST(FetchToolTest, SignedReleaseRefusesWhatItsManifestDoesNotVouchFor) {
  // That is 262145 bytes. The row with limit_rate 16k relies on this size: at 16384 bytes a second
  // the body takes about 16 seconds, far beyond its --timeout of 1.
  constexpr int64_t kServerSize = 256 * 1024 + 1;
  constexpr int64_t kCssSize = 4096;
  // nginx answers these without a length, as a dynamic page comes.
  const std::string unsized_server = "location = /releases/bin/brinkvale-server { ssi on; ssi_types *; }";
  // The index directive names a file the tree does not hold, so a request for a directory is
  // answered by autoindex with a listing and not with web/index.html.
  const std::string unsized_web = "location /releases/web/ { index .listing-only; autoindex on; ssi on; ssi_types *; }";
  // The server's address is known only once it has started, long after the rows are built, so
  // expected errors carry {base} and the loop below fills it in.
  const std::string sums_url = "{base}/releases/SHA256SUMS";
  using Change = std::function<void(const std::string& releases, const test::SigningKey& key)>;
  // The manifest rewritten by edit, then signed again by the vendor.
  auto resign = [](std::function<std::string(std::string)> edit) -> Change {
    // The edit is captured by value because the returned function outlives this call: it runs in
    // the row loop, after the kit has made the release.
    return [edit](const std::string& releases, const test::SigningKey& key) {
      test::WriteText(releases + "/SHA256SUMS", edit(ReadText(releases + "/SHA256SUMS")));
      // Signing has to follow the rewrite, since the signature covers the manifest's bytes. The
      // expiry lies far in the future, so that the refusal comes from the edited lines and not
      // from the date.
      test::SignFile(key, releases + "/SHA256SUMS", "timestamp:1765000000\texpires:99999999999");
    };
  };
  // The kit's manifest signed again by minisign under another trusted comment.
  auto comment = [](std::string trusted) -> Change {
    // The manifest's bytes stay as the kit wrote them and the new signature is valid, which leaves
    // the trusted comment as the one thing to object to.
    return [trusted](const std::string& releases, const test::SigningKey& key) {
      test::SignFile(key, releases + "/SHA256SUMS", trusted);
    };
  };
  auto serve_server = [](std::string body) -> Change {
    // Neither the manifest nor its signature is touched, so the server binary on disk now
    // disagrees with the size and digest that were signed.
    return [body](const std::string& releases, const test::SigningKey&) {
      test::WriteText(releases + "/bin/brinkvale-server", body, 0755);
    };
  };
  auto first_comment_line = [](std::string line) -> Change {
    return [line](const std::string& releases, const test::SigningKey&) {
      // The substring starts at the first newline and keeps it, so the new line takes the place of
      // the first one and the lines with the signatures follow unchanged.
      std::string sig = ReadText(releases + "/SHA256SUMS.minisig");
      test::WriteText(releases + "/SHA256SUMS.minisig", line + sig.substr(sig.find('\n')));
    };
  };

  // Every member has a default, so a row names only what sets it apart. A row with an error
  // expects status 1 and that text; one without expects the download in place.
  struct Row {
    std::string name{};
    std::string source{};  // a web bundle file added before the kit runs
    // Rows that say nothing get an expiry 30 days ahead. The row that sets an empty list passes no
    // expiry option at all and expects the kit to refuse.
    std::vector<std::string> sign = {"--expires-days", "30"};
    Change change{};
    std::string nginx{};               // server configuration added
    std::vector<std::string> fetch{};  // path below /releases/ ("web/": a tree), options; empty: the kit's row
    int64_t bound = -1;                // RLIMIT_FSIZE of the fetch; -1: none
    std::string unlisted{};            // a path below /releases/ the fetch never requests
    std::string error{};               // on standard error; empty: placed
  } rows[] = {
      {.name = "the kit's release installs, sizes and all", .nginx = unsized_web, .fetch = {"web/"}, .bound = kCssSize},
      {.name = "a directory the manifest lists nothing below is never listed",
       .change =
           [](const std::string& releases, const test::SigningKey&) {
             // The files are added after signing, so nginx has three directories below web/extra/
             // of which the manifest knows nothing. The fetch still has to succeed, without asking
             // for any of them.
             for (int i = 0; i < 3; ++i) test::WriteText(fmt::format("{}/web/extra/{}/x.html", releases, i), "x");
           },
       .fetch = {"web/"},
       .unlisted = "web/extra/"},
      {.name = "announced length other than the signed size",
       .change = serve_server(std::string(kServerSize + 1, 's')),
       .fetch = {"bin/brinkvale-server"},
       .bound = 0,
       .error = fmt::format("unable to verify downloaded file: bin/brinkvale-server is announced as {} bytes, the "
                            "signed manifest says {}",
                            kServerSize + 1, kServerSize)},
      {.name = "unannounced body running past the signed size",
       .change = serve_server(std::string(16 << 20, 's')),
       .nginx = unsized_server,
       .fetch = {"bin/brinkvale-server"},
       .bound = kServerSize,
       .error = fmt::format(
           "unable to verify downloaded file: bin/brinkvale-server runs past the {} bytes the signed manifest says",
           kServerSize)},
      {.name = "unannounced body ending short",
       .change = serve_server(std::string(1000, 's')),
       .nginx = unsized_server,
       .fetch = {"bin/brinkvale-server"},
       .bound = kServerSize,
       .error = fmt::format(
           "unable to verify downloaded file: bin/brinkvale-server has 1000 bytes, the signed manifest says {}",
           kServerSize)},
      {.name = "a mirrored file running past its signed size",
       .change =
           [](const std::string& releases, const test::SigningKey&) {
             // The file grows to 1048576 bytes against 4096 signed. With the file size limit also
             // at 4096, the fetch must stop before it writes byte 4097.
             test::WriteText(releases + "/web/css/site.css", std::string(1 << 20, 'c'));
           },
       .nginx = unsized_web,
       .fetch = {"web/"},
       .bound = kCssSize,
       .error = fmt::format("unable to download css/site.css: unable to verify downloaded file: web/css/site.css "
                            "runs past the {} bytes the signed manifest says",
                            kCssSize)},
      {.name = "an empty tree that the manifest lists nothing for",
       .change =
           [&](const std::string& releases, const test::SigningKey& key) {
             // The directory is emptied but kept, so the server still has a web/ to answer for;
             // with its lines gone from the manifest too, nothing is left to mirror.
             std::filesystem::remove_all(releases + "/web");
             std::filesystem::create_directory(releases + "/web");
             resign([](std::string sums) {
               std::string kept;
               // Each pass takes one line with its newline, from at up to end, and goes on behind
               // it. Text after the last newline would not be kept.
               for (size_t at = 0, end; (end = sums.find('\n', at)) != std::string::npos; at = end + 1) {
                 std::string line = sums.substr(at, end + 1 - at);
                 // The space in front ties the match to the start of a name: " web/" is found
                 // before web/index.html, but not in a name that merely has web/ further down its
                 // path.
                 if (line.find(" web/") == std::string::npos) kept += line;
               }
               return kept;
             })(releases, key);
           },
       .fetch = {"web/"},
       .error = "nothing below web/ is in the signed manifest"},
      {.name = "a past expiry with a capital E",
       .change = comment("timestamp:1765000000\tExpires:1000000000\tfile:SHA256SUMS"),
       .fetch = {"bin/brinkvale-server"},
       .error = "unable to verify " + sums_url + ": malformed expiry \"Expires:1000000000\""},
      {.name = "a past expiry written with =",
       .change = comment("timestamp:1765000000\texpires=1000000000"),
       .fetch = {"bin/brinkvale-server"},
       .error = "unable to verify " + sums_url + ": malformed expiry \"expires=1000000000\""},
      {.name = "a past expiry joined to the timestamp by a comma",
       .change = comment("timestamp:1765000000,expires:1000000000,file:SHA256SUMS"),
       .fetch = {"web/"},
       .error = "unable to verify " + sums_url +
                ": malformed expiry \"timestamp:1765000000,expires:1000000000,file:SHA256SUMS\""},
      {.name = "a past expiry",
       .change = comment("timestamp:1765000000\texpires:1000000000\tfile:SHA256SUMS"),
       .fetch = {"bin/brinkvale-server"},
       .error = "unable to verify " + sums_url + ": expired at 2001-09-09 01:46:40 UTC"},
      {.name = "an empty manifest",
       .change = resign([](std::string) { return std::string(); }),
       .fetch = {"bin/brinkvale-server"},
       .error = "unable to read " + sums_url + ": lists no files"},
      {.name = "signing without an expiry chosen",
       .sign = {},
       .error = "make-release-tree: --sign-key needs "
                "--expires-days N (a signed release is "
                "refused N days later) or --no-expiry"},
      {.name = "a name sha256sum escapes",
       .source = "css/a\rb.css",
       .error = "make-release-tree: only files and directories whose names hold no newline, carriage return or "
                "backslash can be signed: web/css/a\\rb.css"},
      {.name = "CR LF line ends",
       .change = resign([](std::string sums) {
         // Since the changed text is signed again, the signature holds and the refusal must come
         // from reading the lines. Every line is affected, so the error names the first.
         std::string crlf;
         for (char c : sums) crlf += c == '\n' ? "\r\n" : std::string(1, c);
         return crlf;
       }),
       .fetch = {"bin/brinkvale-server"},
       .error = "unable to read " + sums_url + ": line 1: ends in CR LF"},
      {.name = "an untrusted comment past minisign's limit",
       .change = first_comment_line("untrusted comment: " + std::string(1004, 'c')),
       .fetch = {"bin/brinkvale-server"},
       .error = "unable to verify " + sums_url + ": malformed signature file: line 1: longer than 1022 bytes"},
      {.name = "an untrusted comment holding a NUL",
       .change = first_comment_line(std::string("untrusted comment: a\0b", 22)),
       .fetch = {"bin/brinkvale-server"},
       .error = "unable to verify " + sums_url + ": malformed signature file: line 1: holds a NUL"},
      {.name = "out of time while the body streams",
       .nginx = "location = /releases/bin/brinkvale-server { limit_rate 16k; }",
       .fetch = {"bin/brinkvale-server", "--timeout", "1"},
       .error = "unable to download file: GET {base}/releases/bin/brinkvale-server: timed out after 1 s"},
  };
  // A row runs in a fixed order: sources and key, the kit, the row's change, the server, the
  // fetch. Each has its own directory, so no row sees what another left.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::TempDir tmp;
    const std::string& t = tmp.path();
    test::WriteTree(t + "/src", {{"server", std::string(kServerSize, 's')},
                                 {"node", "node\n"},
                                 {"agent", "agent\n"},
                                 {"web/index.html", "<h1>hi</h1>\n"},
                                 {"web/css/site.css", std::string(kCssSize, 'c')}});
    // This must come before the kit runs, because the kit is what should object to the file's
    // name.
    if (!row.source.empty()) test::WriteText(t + "/src/web/" + row.source, "x");
    const test::SigningKey key = test::NewSigningKey(t, "vendor");
    // Only site is created, not site/root, which the kit is to make. An empty site after a refusal
    // therefore shows that the kit left nothing, not even a partial tree.
    std::filesystem::create_directories(t + "/site");
    std::filesystem::create_directories(t + "/out");
    std::vector<std::string> kit = {BRINKVALE_SOURCE_DIR "/scripts/make-release-tree",
                                    "--out",
                                    t + "/site/root",
                                    "--server",
                                    t + "/src/server",
                                    "--node",
                                    t + "/src/node",
                                    "--agent",
                                    t + "/src/agent",
                                    "--web",
                                    t + "/src/web",
                                    "--nginx-source",
                                    BRINKVALE_SOURCE_DIR "/testing/tiny-nginx-source",
                                    "--sign-key",
                                    key.secret_path};
    kit.insert(kit.end(), row.sign.begin(), row.sign.end());
    ProcessResult made = test::RunProcess(kit);
    // A row without a fetch ends here: the kit itself must fail with the row's error, and there is
    // no release to serve.
    if (row.fetch.empty()) {
      EXPECT_EQ(made.status, 1) << Diagnose(made);
      EXPECT_EQ(made.err, row.error + "\n");
      EXPECT_EQ(test::Names(t + "/site"), std::vector<std::string>{});
      continue;
    }
    ASSERT_EQ(made.status, 0) << Diagnose(made);
    // The change comes after the kit has signed and before nginx starts. Rows without one hold an
    // empty function, which tests false and must not be called.
    if (row.change) row.change(t + "/site/root/releases", key);
    auto server = test::ReleaseServer::Start(t + "/site/root", row.nginx);
    ASSERT_TRUE(server) << server.error().message();

    const std::string& path = row.fetch.front();
    const bool tree = path.ends_with('/');
    // A path ending in a slash has an empty filename, so the slash is cut first: "web/" gives
    // "web", and "bin/brinkvale-server" gives "brinkvale-server".
    const std::string leaf = std::filesystem::path(tree ? path.substr(0, path.size() - 1) : path).filename();
    std::vector<std::string> argv;
    // The limit applies to each file written and not to their sum, so a tree of several files can
    // run under the size of its largest. A bound of 0 allows no byte at all: that refusal has to
    // come from the announced length.
    if (row.bound >= 0) argv = {"prlimit", fmt::format("--fsize={}", row.bound), "--"};
    argv.insert(argv.end(),
                {BRINKVALE_BINARY_DIR "/brinkvale-fetch", "--cacert", (*server)->ca_file(), "--keys", key.public_key});
    if (tree) argv.push_back("--tree");
    // The first element is the path, used for the URL below; what follows, such as --timeout 1,
    // goes in as options ahead of the URL and the destination.
    argv.insert(argv.end(), row.fetch.begin() + 1, row.fetch.end());
    argv.insert(argv.end(), {(*server)->url("/releases/" + path), t + "/out/" + leaf});
    ProcessResult fetched = test::RunProcess(argv);
    // The server's log is consulted because the client's output would not show a needless listing:
    // a successful fetch looks the same with or without it.
    if (!row.unlisted.empty()) {
      for (const test::ReleaseServer::LogEntry& entry : (*server)->WaitForRequests(6)) {
        EXPECT_EQ(entry.request.find("/releases/" + row.unlisted), std::string::npos) << entry.request;
      }
    }
    if (row.error.empty()) {
      EXPECT_EQ(fetched.status, 0) << Diagnose(fetched);
      // The whole list is compared, so a temporary left beside the finished download fails the row
      // as well.
      EXPECT_EQ(test::Names(t + "/out"), std::vector<std::string>{leaf});
      continue;
    }
    std::string error = row.error;
    // Each expected error holds the placeholder at most once, so one replacement is enough; 6 is
    // the length of "{base}". Errors that name no URL pass through unchanged.
    if (size_t at = error.find("{base}"); at != std::string::npos) error.replace(at, 6, (*server)->url(""));
    EXPECT_EQ(fetched.status, 1) << Diagnose(fetched);
    EXPECT_EQ(fetched.err, error + "\n");
    // A refusal must leave the output directory empty, which rules out a partial file or tree as
    // well as a forgotten temporary.
    EXPECT_EQ(test::Names(t + "/out"), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace brinkvale
