/*
 * Exercises DownloadDirectory against an in-memory client with scripted replies, an nginx server
 * holding a real tree on disk, and a fault server that plays a hostile host. A test registers
 * pages or writes a tree, runs the mirror, then compares the error text, the tree on disk and the
 * requests made, in order or by count. The names in the destination's parent are compared too,
 * because the temporary tree is built there and a leftover would show up beside "web" or instead
 * of it. The hostile cases run in a child process, since peak memory is measured for a process as
 * a whole.
 */
#include "network/download/mirror.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/console.h"
#include "base/digest.h"
#include "base/files.h"
#include "network/download/file.h"
#include "network/http/curl_client.h"
#include "testing/announcements.h"
#include "testing/child.h"
#include "testing/fake_http_client.h"
#include "testing/fault_server.h"
#include "testing/release_server.h"
#include "testing/syscall_fault.h"
#include "testing/temp_dir.h"
#include "testing/tree.h"

namespace brinkvale::download {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Ends in "/", so the tests form the URL of anything below it by plain concatenation. The same
// text is the key under which the fake client holds the root's listing.
constexpr char kRoot[] = "https://releases.test/releases/web/";

// Writes each href as given, without HTML or percent escaping, so a test controls the exact link
// text the mirror has to parse. An empty list gives a valid page without links.
std::string Page(std::initializer_list<std::string_view> hrefs) {
  std::string page = "<html><body><h1>Index</h1><pre>\n";
  for (std::string_view href : hrefs) page += fmt::format("<a href=\"{}\">{}</a>\n", href, href);
  return page + "</pre></body></html>\n";
}

// Gives an empty string when times is zero or negative. Repeat("/deeper", 64) builds the tail of a
// path 65 levels deep once a first "deeper" stands before it.
std::string Repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The bits a new subdirectory gets.
std::string SubdirMode() { return test::Umasked(0755); }

// Fixture for the tests that need no network. Each test gets its own temporary directory, an empty
// fake client and a captured standard output. The destination's parent does not exist at the
// start, so a successful run also shows that the mirror makes it.
class MirrorTest : public ::testing::Test {
 protected:
  MirrorTest() : redirect_(out_) {}

  std::string Dest() const { return tmp_.path() + "/parent/web"; }

  ErrorOr<void> Mirror() { return Mirror(kRoot, Dest()); }
  ErrorOr<void> Mirror(std::string url) { return Mirror(std::move(url), Dest()); }
  // The other two overloads end here, filling in kRoot and Dest(). The label is fixed to a text
  // other than the default, so the announcements show that it is carried through to every file's
  // line.
  ErrorOr<void> Mirror(std::string url, std::string destination) {
    DownloadDirectoryOptions options;
    options.Client = client_;
    options.URL = std::move(url);
    options.Destination = std::move(destination);
    options.Label = "Downloading brinkvale web";
    return DownloadDirectory(ctx_, std::move(options));
  }

  std::vector<std::string> Announcements() const { return test::Announcements(out_.text()); }

  // Registers a 200-style reply for one exact URL; a URL that was not registered is answered with
  // 404 Not Found, which several tests rely on. Registering a URL again replaces its body, as the
  // verified-tree test needs. With read_error set, the request itself succeeds and the failure
  // comes while the body is being read.
  void Serve(const std::string& url, std::string body, std::optional<Error> read_error = std::nullopt) {
    test::FakeReply reply;
    reply.body = std::move(body);
    reply.read_error = std::move(read_error);
    client_->Set(url, std::move(reply));
  }

  std::string Parent() const { return tmp_.path() + "/parent"; }

  test::TempDir tmp_;
  std::shared_ptr<test::FakeClient> client_ = std::make_shared<test::FakeClient>();
  Context ctx_;
  // Must stay above redirect_, which is constructed from it. Members are built in the order
  // declared and destroyed in reverse, so the redirect ends while the writer it refers to still
  // exists.
  StringWriter out_;
  ScopedStdoutRedirect redirect_;
};

// The links are deliberately out of order on the page, because the walk is expected to go in
// sorted order and to finish a directory before its next sibling. The names also cover both
// directions of escaping: the bare "%" in "100%.txt" is requested as "100%25.txt", and "a%20b.txt"
// lands on disk as "a b.txt".
TEST_F(MirrorTest, MirrorsTheTreeDepthFirstIntoPlace) {
  Serve(kRoot, Page({"index.html", "css/", "a/", "z.txt", "100%.txt", "a%20b.txt"}));
  Serve(std::string(kRoot) + "css/", Page({"site.css", "./", "../"}));
  Serve(std::string(kRoot) + "a/", Page({"b/"}));
  Serve(std::string(kRoot) + "a/b/", Page({"c.txt"}));
  Serve(std::string(kRoot) + "a/b/c.txt", "deep");
  Serve(std::string(kRoot) + "css/site.css", "body{}");
  Serve(std::string(kRoot) + "index.html", "<h1>hi</h1>");
  // An empty body must still give a file, so z.txt appears in the expected tree with nothing after
  // its "=".
  Serve(std::string(kRoot) + "z.txt", "");
  Serve(std::string(kRoot) + "100%25.txt", "percent");
  Serve(std::string(kRoot) + "a%20b.txt", "blank");

  // Without its trailing "/", the URL is mirrored as if it had one.
  ASSERT_TRUE(Mirror("https://releases.test/releases/web").has_value()) << out_.text();

  const std::string d = SubdirMode();
  EXPECT_EQ(test::ModeOf(Dest()), "700");
  EXPECT_THAT(test::ReadTree(Dest()),
              ElementsAre("f 644 100%.txt=percent", "d " + d + " a", "f 644 a b.txt=blank", "d " + d + " a/b",
                          "f 644 a/b/c.txt=deep", "d " + d + " css", "f 644 css/site.css=body{}",
                          "f 644 index.html=<h1>hi</h1>", "f 644 z.txt="));
  // The order is part of the check. "a/" is followed by "a/b/" and its file before "css/" is
  // listed, and the "./" and "../" links on the css page add no request.
  EXPECT_THAT(client_->requests(),
              ElementsAre(kRoot, std::string(kRoot) + "100%25.txt", std::string(kRoot) + "a%20b.txt",
                          std::string(kRoot) + "a/", std::string(kRoot) + "a/b/", std::string(kRoot) + "a/b/c.txt",
                          std::string(kRoot) + "css/", std::string(kRoot) + "css/site.css",
                          std::string(kRoot) + "index.html", std::string(kRoot) + "z.txt"));
  EXPECT_THAT(Announcements(),
              ElementsAre("Downloading brinkvale web from https://releases.test/releases/web/",
                          "Downloading brinkvale web 100%.txt from https://releases.test/releases/web/100%25.txt",
                          "Downloading brinkvale web a b.txt from https://releases.test/releases/web/a%20b.txt",
                          "Downloading brinkvale web a/b/c.txt from https://releases.test/releases/web/a/b/c.txt",
                          "Downloading brinkvale web css/site.css from https://releases.test/releases/web/css/site.css",
                          "Downloading brinkvale web index.html from https://releases.test/releases/web/index.html",
                          "Downloading brinkvale web z.txt from https://releases.test/releases/web/z.txt"));
  // The temporary directory was made in this same parent, so finding "web" alone shows that it was
  // renamed into place and not copied.
  EXPECT_THAT(test::Names(Parent()), ElementsAre("web"));
}

// Of the root's 22 links, just two may be followed: "sub/" and the name with backslashes. The rest
// fail in different ways: "a/%2E%2E/%2E%2E/x" climbs out once decoded, "/releases/webx/y" shares
// the root's text but not its final "/", and "x%00.txt" decodes to a name holding a NUL.
TEST_F(MirrorTest, SkipsEveryLinkThatLeavesTheTree) {
  Serve(kRoot, Page({"../",
                     "../x",
                     "#top",
                     "?C=N;O=D",
                     "./",
                     "..",
                     "%2e%2e/",
                     "%2e%2e/escaped",
                     "..%2F..%2Fescaped",
                     "%2Fetc/passwd",
                     "/releases/",
                     "/releases/web/",
                     "/releases/webx/y",
                     "https://evil.test/releases/web/x",
                     "http://releases.test/releases/web/x",
                     "//evil.test/releases/web/x",
                     "file:///etc/passwd",
                     "javascript:alert(1)",
                     "x%00.txt",
                     "a/%2E%2E/%2E%2E/x",
                     "sub/",
                     "..\\..\\back.txt"}));
  // A subdirectory that links to itself, to its parent and back to itself.
  Serve(std::string(kRoot) + "sub/",
        Page({"./", "..", "../", "../sub/", "/releases/web/sub/", "%2e%2e/%2e%2e/", "f.txt"}));
  Serve(std::string(kRoot) + "sub/f.txt", "f");
  // A backslash is an ordinary character in a file name here, so this link is one file directly
  // below the root and not a climb. It is requested with each backslash escaped as %5C.
  Serve(std::string(kRoot) + "..%5C..%5Cback.txt", "a file named with backslashes");

  ASSERT_TRUE(Mirror().has_value()) << out_.text();

  // Reads from the temporary directory's top and not from Dest(), so a file written beside or
  // above the destination would appear as an extra line.
  EXPECT_THAT(test::ReadTree(tmp_.path()),
              ElementsAre("d " + SubdirMode() + " parent", "d 700 parent/web",
                          "f 644 parent/web/..\\..\\back.txt=a file named with backslashes",
                          "d " + SubdirMode() + " parent/web/sub", "f 644 parent/web/sub/f.txt=f"));
  EXPECT_THAT(client_->requests(), ElementsAre(kRoot, std::string(kRoot) + "..%5C..%5Cback.txt",
                                               std::string(kRoot) + "sub/", std::string(kRoot) + "sub/f.txt"));
}

// Cancels a context once the client it wraps has been asked a given number
// of times.
class CancellingClient : public http::Client {
 public:
  // The scope is held by reference and has to outlive this client. The count given as after starts
  // at one: 1 cancels on the first request.
  CancellingClient(std::shared_ptr<http::Client> inner, CancelScope& scope, size_t after)
      : inner_(std::move(inner)), scope_(scope), after_(after) {}
  ErrorOr<std::unique_ptr<http::Response>> Get(const Context& ctx, const std::string& url) override {
    // Cancels before passing the request on, so the request that reaches the count is itself made
    // under a context that has already ended. The equality test makes this happen once, however
    // many requests follow.
    if (++requests_ == after_) scope_.Cancel();
    return inner_->Get(ctx, url);
  }

 private:
  std::shared_ptr<http::Client> inner_;
  CancelScope& scope_;
  size_t after_;
  size_t requests_ = 0;
};

// Two ways to stop the same endless walk: first the depth bound, then a context cancelled halfway.
// Both must leave the parent directory empty, although dozens of nested directories had been made
// by then.
TEST_F(MirrorTest, EndsAServerThatInventsDirectoriesForever) {
  // Every page links a new subdirectory below itself, far deeper than any
  // path the file system takes.
  std::string url = kRoot;
  // Serves 1,000 levels, far past the bound of 64, so that the walk ends because of the bound and
  // not because a page is missing. Each page also links "../", which must not lead back up.
  for (int level = 0; level < 1000; ++level, url += "deeper/") Serve(url, Page({"deeper/", "../"}));
  ErrorOr<void> result = Mirror();
  ASSERT_FALSE(result.has_value());
  // The path named has 65 elements, one "deeper" and 64 more, so it is the first directory past
  // the bound. It is refused before its listing is requested, which is why the request count stays
  // at 65.
  EXPECT_EQ(result.error().message(),
            "unable to create directory deeper" + Repeat("/deeper", 64) + ": more than 64 levels deep");
  EXPECT_EQ(client_->requests().size(), 65u);  // the root and 64 levels below it
  EXPECT_THAT(test::Names(Parent()), ElementsAre());

  // The context's end stops the walk as well.
  CancelScope scope;
  ctx_ = scope.context();
  // Moves the client holding the 1,000 pages into inner and leaves an empty one in client_. The
  // pages are then reached through the cancelling wrapper alone.
  auto inner = std::exchange(client_, std::make_shared<test::FakeClient>());
  DownloadDirectoryOptions options{
      .Client = std::make_shared<CancellingClient>(inner, scope, 50), .URL = kRoot, .Destination = Dest(), .Label = ""};
  result = DownloadDirectory(ctx_, options);
  ASSERT_FALSE(result.has_value());
  // Request 1 is the root and request n is n - 1 levels below it. Cancelling on the 50th therefore
  // names the directory 49 levels down.
  EXPECT_EQ(result.error().message(),
            "unable to list directory " + std::string(kRoot) + Repeat("deeper/", 49) + ": context canceled");
  EXPECT_THAT(test::Names(Parent()), ElementsAre());
}

TEST_F(MirrorTest, SkipsLinksBackIntoItsOwnPathUnderNewNames) {
  // Each page links its own directory under a URL text not seen before:
  // without a stop the walk would never end.
  Serve(kRoot, Page({"sub/"}));
  std::string query = std::string(kRoot) + "sub/", slashes = query, up = query;
  // Builds two chains of real pages, so a walk that followed a link would find another page behind
  // it and not a 404. In the first round "sub/" links "./?1/" and "sub//"; the next round serves
  // "sub/?1/" linking "./?2/", while "sub//" links "sub///". Each page also links f.txt, under the
  // URL it has relative to that page.
  for (int n = 1; n <= 1000; ++n) {
    Serve(query, Page({fmt::format("./?{}/", n), "/releases/web/sub" + Repeat("/", n + 1), "f.txt"}));
    query = fmt::format("{}sub/?{}/", kRoot, n);
    slashes = std::string(kRoot) + "sub" + Repeat("/", n + 1);
    Serve(slashes, Page({"/releases/web/sub" + Repeat("/", n + 2), "f.txt"}));
  }
  Serve(std::string(kRoot) + "sub/f.txt", "f");

  ASSERT_TRUE(Mirror().has_value());
  EXPECT_THAT(test::ReadTree(Dest()), ElementsAre("d " + SubdirMode() + " sub", "f 644 sub/f.txt=f"));
  // Three requests prove that neither chain was entered: a query or extra slashes after "sub/"
  // still give the path "sub" below the root, which is already on the walk's path.
  EXPECT_THAT(client_->requests(), ElementsAre(kRoot, std::string(kRoot) + "sub/", std::string(kRoot) + "sub/f.txt"));
}

// The two-digit names make sorted order the same as numeric order, so f10.txt is the tenth file
// fetched. It is the one left unregistered and gets a 404.
TEST_F(MirrorTest, AFailedFileRemovesEverythingFetched) {
  std::vector<std::string> names;
  std::string page;
  for (int i = 1; i <= 12; ++i) {
    std::string name = fmt::format("f{:02}.txt", i);
    page += fmt::format("<a href=\"{}\">", name);
    if (i != 10) Serve(kRoot + name, "content " + name);
  }
  Serve(kRoot, page);

  ErrorOr<void> result = Mirror();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "unable to download f10.txt: unable to download file: 404 Not Found");
  // One listing plus f01 to f10. The files f11 and f12 are not asked for once f10 has failed, and
  // the nine files already fetched go with the temporary tree.
  EXPECT_EQ(client_->requests().size(), 11u);
  EXPECT_THAT(test::Names(Parent()), ElementsAre());
}

// Each case puts something at the destination and expects it unchanged afterwards, down to the
// content of an old file. Even an empty directory counts, which a plain rename of a directory
// would replace on POSIX systems.
TEST_F(MirrorTest, RefusesAnExistingDestinationAfterTheDownload) {
  Serve(kRoot, Page({"a.txt"}));
  Serve(std::string(kRoot) + "a.txt", "a");
  const std::string d = SubdirMode();
  struct Case {
    const char* name;
    // Paths below the temporary directory with their contents; a path ending in "/" is a
    // directory. The expected state afterwards is given in the line format of test::ReadTree.
    std::vector<std::pair<std::string, std::string>> existing;
    std::string destination;
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {"empty directory", {{"parent/web/", ""}}, Dest(), {"d " + d + " parent", "d " + d + " parent/web"}},
      {"full directory",
       {{"parent/web/old.txt", "old"}},
       Dest(),
       {"d " + d + " parent", "d " + d + " parent/web", "f 644 parent/web/old.txt=old"}},
      {"file", {{"parent/web", "file"}}, Dest(), {"d " + d + " parent", "f 644 parent/web=file"}},
      // A trailing "/" makes the destination its own parent: made, then refused.
      {"trailing slash", {}, Dest() + "/", {"d " + d + " parent", "d " + d + " parent/web"}},
  };
  for (const Case& c : cases) {
    // The cases share one temporary directory, so what the previous one left at the destination
    // has to go before the next is set up.
    std::filesystem::remove_all(Parent());
    test::WriteTree(tmp_.path(), c.existing);
    // Sets the mode of a file entry exactly, since chmod, unlike file creation, is not affected by
    // the umask. The comparison below expects 644.
    if (!c.existing.empty() && !c.existing[0].first.ends_with('/')) {
      ::chmod((tmp_.path() + "/" + c.existing[0].first).c_str(), 0644);
    }
    size_t requests = client_->requests().size();

    ErrorOr<void> result = Mirror(kRoot, c.destination);
    ASSERT_FALSE(result.has_value()) << c.name;
    // Only the start and the end of the text are compared, because the name of the temporary
    // directory between them differs from run to run.
    EXPECT_THAT(result.error().message(),
                StartsWith(fmt::format("unable to install downloaded directory to {}: rename ", c.destination)))
        << c.name;
    EXPECT_THAT(result.error().message(), ::testing::EndsWith(": file exists")) << c.name;
    // Counts from the value taken before this case, since the client goes on recording through the
    // whole loop. The two requests are the listing and a.txt.
    EXPECT_EQ(client_->requests().size(), requests + 2) << c.name;  // the whole tree was fetched first
    EXPECT_THAT(test::ReadTree(tmp_.path()), ElementsAreArray(c.after)) << c.name;
  }
}

TEST_F(MirrorTest, ReportsEachFailureWithItsOwnText) {
  test::TempDir other;
  test::WriteTree(other.path(), {{"file", "x"}});
  // The reply starts a link and then breaks off with a read error. The listing has to fail as a
  // whole; treating the part that arrived as a complete page would install an empty tree.
  Serve("https://releases.test/broken/", "<a href=", Error("connection reset"));
  Serve("https://releases.test/site/", Page({"css/"}));
  Serve("https://releases.test/site/css/", Page({"site.css"}));
  // A name used both as a file and as a directory. "x" sorts before "x/" and becomes a file, so
  // making the directory x fails. No page is registered for "x/", so the mkdir error, in place of
  // a 404, also shows that the directory is made before its listing is requested.
  Serve("https://releases.test/file-then-dir/", Page({"x", "x/"}));
  Serve("https://releases.test/file-then-dir/x", "x");
  // The same clash reached through a file link: y is a file already when "y/z" needs it as a
  // directory. The text then says "for y/z", as the directory is made for the sake of that file
  // and was not linked itself.
  Serve("https://releases.test/file-then-file/", Page({"y", "y/z"}));
  Serve("https://releases.test/file-then-file/y", "y");
  struct Case {
    std::string url;
    std::string destination;
    std::string want;  // the whole text, or its start when it ends in "*"
  };
  const Case cases[] = {
      {"", "", "directory URL is required"},
      {kRoot, "", "destination path is required"},
      {"https://releases.test/100%.txt/", Dest(),
       R"(invalid directory URL: parse "https://releases.test/100%.txt/": invalid URL escape "%.t")"},
      {kRoot, other.path() + "/file/web", "unable to create destination parent directory: mkdir *"},
      {kRoot, Dest(), "unable to list directory https://releases.test/releases/web/: 404 Not Found"},
      {"https://releases.test/broken", Dest(),
       "unable to read directory https://releases.test/broken/: connection reset"},
      {"https://releases.test/site/", Dest(),
       "unable to download css/site.css: unable to download file: 404 Not Found"},
      {"https://releases.test/file-then-dir/", Dest(), "unable to create directory x: mkdir *"},
      {"https://releases.test/file-then-file/", Dest(), "unable to create directory for y/z: mkdir *"},
  };
  // The cases run in this order against one parent directory. The early ones fail before it is
  // made, hence the check that it exists; from the first 404 on it stays, and each later failure
  // must leave it empty.
  for (const Case& c : cases) {
    ErrorOr<void> result = Mirror(c.url, c.destination);
    ASSERT_FALSE(result.has_value()) << c.want;
    if (c.want.ends_with('*')) {
      EXPECT_THAT(result.error().message(), StartsWith(c.want.substr(0, c.want.size() - 1)));
    } else {
      EXPECT_EQ(result.error().message(), c.want);
    }
    if (std::filesystem::exists(Parent())) {
      EXPECT_THAT(test::Names(Parent()), ElementsAre()) << c.want;
    }
  }
  // Nothing is printed before the URL is known to parse.
  EXPECT_THAT(Announcements(), ::testing::Each(StartsWith("Downloading brinkvale web")));
  // The first case has an empty URL and the third one that does not parse. If either printed
  // anything on its own, the output would not begin with the line for kRoot or would hold a line
  // of another form.
  EXPECT_THAT(out_.text(), StartsWith("Downloading brinkvale web from https://releases.test/releases/web/\n"));
}

TEST_F(MirrorTest, AFailedDirectoryFlushLeavesNothingInPlace) {
  Serve(kRoot, Page({"a.txt"}));
  Serve(std::string(kRoot) + "a.txt", "a");
  // Runs the mirror with fsync made to fail and brings the outcome back as text. The word
  // "installed" cannot be mistaken for an error, so an unexpected success fails the comparison
  // below with a clear message.
  const std::string text = test::RunWithSyscallFault(test::SyscallFault::kFsync, [&] {
    ErrorOr<void> result = Mirror();
    return result ? std::string("installed") : result.error().message();
  });
  // The path in the message is the parent's, so the failing step is the flush of the parent's
  // entry, which comes after the rename. The empty parent checked next means that a tree already
  // in place was taken out again.
  EXPECT_EQ(text,
            "unable to install downloaded directory to " + Dest() + ": fsync " + Parent() + ": input/output error");
  EXPECT_THAT(test::Names(Parent()), ElementsAre());
}

// A page without links is a valid listing of nothing and not an error. The root still gets the
// private mode that it was built with, 0700, and not the mode of a subdirectory.
TEST_F(MirrorTest, MirrorsAnEmptyRootAsAnEmptyPrivateDirectory) {
  Serve(kRoot, "<html>nothing here</html>");
  ASSERT_TRUE(Mirror().has_value());
  EXPECT_EQ(test::ModeOf(Dest()), "700");
  EXPECT_THAT(test::ReadTree(Dest()), ElementsAre());
}

// A verified tree: exactly the expected files, each with its SHA-256; a
// directory no manifest line names a file below (empty or not, however
// deep) is neither listed nor made.
TEST_F(MirrorTest, PlacesAVerifiedTreeOnlyWhenItIsExactlyTheExpectedFiles) {
  auto serve_tree = [&](std::string_view css) {
    // A link 70 levels deep: past the depth bound, were it listed.
    const std::string deep = Repeat("deep/", 70);
    Serve(kRoot, Page({"index.html", "css/", "empty/", deep}));
    Serve(std::string(kRoot) + "css/", Page({"site.css"}));
    Serve(std::string(kRoot) + "empty/", Page({}));
    Serve(std::string(kRoot) + "css/site.css", std::string(css));
    Serve(std::string(kRoot) + "index.html", "<h1>hi</h1>");
  };
  // The sizes are the byte counts of the bodies served: 6 for "body{}" and 11 for "<h1>hi</h1>".
  // Both size and digest have to match, and the cases below upset one at a time.
  const Manifest files = {{"css/site.css", {Sha256Hex("body{}"), 6}}, {"index.html", {Sha256Hex("<h1>hi</h1>"), 11}}};
  auto mirror = [&](Manifest expected) {
    DownloadDirectoryOptions options;
    options.Client = client_;
    options.URL = kRoot;
    options.Destination = Dest();
    // The name "web" is the prefix of the paths in verification errors, as in "web/js/app.js". It
    // has no part in where the files land.
    options.Expected = ExpectedTree{"web", std::move(expected)};
    return DownloadDirectory(ctx_, std::move(options));
  };

  serve_tree("body{}");
  // Succeeds although the root page links a directory 70 levels deep, which would break the depth
  // bound if it were entered. The manifest names no file below it, so it is passed over, as is
  // "empty/".
  ASSERT_TRUE(mirror(files).has_value());
  EXPECT_THAT(test::ReadTree(Dest()),
              ElementsAre("d " + SubdirMode() + " css", "f 644 css/site.css=body{}", "f 644 index.html=<h1>hi</h1>"));
  ASSERT_TRUE(RemoveAll(Dest()));
  const size_t listed = client_->requests().size();
  // With index.html as the sole expected file, "css/" is not listed, so css/site.css goes
  // unnoticed and the run succeeds. Compare the case "extra" below, where the file missing from
  // the manifest is linked on a page that is read, and the run fails.
  ASSERT_TRUE(mirror({{"index.html", files.at("index.html")}}).has_value());
  EXPECT_THAT(test::ReadTree(Dest()), ElementsAre("f 644 index.html=<h1>hi</h1>"));
  // The client's record also holds the requests of the first run, so the comparison starts at the
  // count taken after it.
  EXPECT_THAT(std::vector<std::string>(client_->requests().begin() + listed, client_->requests().end()),
              ElementsAre(kRoot, std::string(kRoot) + "index.html"));
  ASSERT_TRUE(RemoveAll(Dest()));

  Manifest missing = files;
  // No page links js/app.js, so its digest and size are not compared with anything. The walk
  // completes, and the run fails because an expected file was not met.
  missing.emplace("js/app.js", SignedFile{Sha256Hex(""), 0});
  Manifest extra = files;
  extra.erase("index.html");
  Manifest smaller = files;
  smaller["css/site.css"].Size = 5;
  // The wrong body "BODY{}" has the same six bytes in length as the right one, so the size agrees
  // and the digest alone gives it away. In the last case the body is right and the manifest's size
  // is one short, which is caught from the announced length.
  struct Case {
    std::string css;
    Manifest expected;
    std::string error;
  } cases[] = {
      {"body{}", missing, "unable to verify web/js/app.js: in the signed manifest but not on the server"},
      {"body{}", extra, "unable to verify web/index.html: not in the signed manifest"},
      {"BODY{}", files,
       "unable to download css/site.css: unable to verify downloaded file: web/css/site.css has SHA-256 " +
           Sha256Hex("BODY{}") + ", the signed manifest says " + Sha256Hex("body{}")},
      {"body{}", smaller,
       "unable to download css/site.css: unable to verify downloaded file: web/css/site.css is announced as 6 "
       "bytes, the signed manifest says 5"},
  };
  for (const Case& c : cases) {
    serve_tree(c.css);
    ErrorOr<void> result = mirror(c.expected);
    ASSERT_FALSE(result.has_value()) << c.error;
    EXPECT_EQ(result.error().message(), c.error);
    // Holds for all four cases, including the two wrapped in "unable to download". Adding context
    // to an error must keep its kind, so that a caller can tell a failed verification from a
    // failed transfer.
    EXPECT_TRUE(result.error().Is(Error::Kind::kVerification));
    EXPECT_THAT(test::Names(Parent()), ElementsAre());
  }
}

// Against a real release server: nginx listings over HTTPS.
// Locations of the release server that redirect as real servers do: the
// tree /releases/web/ as <way>/web/ and its file css/site.css as
// <way>/site.css, for each code, and through a chain of three (the middle
// hop with a relative Location). Only these exact paths redirect, so a link
// resolved against the URL first asked for finds nothing.
std::string NginxRedirects() {
  std::string conf;
  const struct {
    // The third value climbs from /chain2/<name> to the server's top. "web/" ends in a slash and
    // so is one directory deeper than "site.css", which is why it needs "../" twice and the file
    // once.
    std::string name, target, up;  // up: from the middle hop of the chain to its top
  } paths[] = {{"web/", "/releases/web/", "../../"}, {"site.css", "/releases/web/css/site.css", "../"}};
  for (const auto& [name, target, up] : paths) {
    // Doubled braces come out as single ones, as fmt requires. In nginx's rewrite, "permanent"
    // answers with 301 and "redirect" with 302; the other three codes have no such flag and use
    // return.
    conf += fmt::format("location = /301/{0} {{ rewrite ^ {1} permanent; }}\n", name, target);
    conf += fmt::format("location = /302/{0} {{ rewrite ^ {1} redirect; }}\n", name, target);
    for (int code : {303, 307, 308})
      conf += fmt::format("location = /{0}/{1} {{ return {0} {2}; }}\n", code, name, target);
    conf += fmt::format("location = /chain/{0} {{ return 301 /chain2/{0}; }}\n", name);
    // Traced for the tree: "../../chain3/web/" resolved against /chain2/web/ gives /chain3/web/.
    // For the file, "../chain3/site.css" against /chain2/site.css gives /chain3/site.css. The last
    // hop then names the target with an absolute URL.
    conf += fmt::format("location = /chain2/{0} {{ absolute_redirect off; return 302 {1}chain3/{0}; }}\n", name, up);
    conf += fmt::format("location = /chain3/{0} {{ return 307 https://$host:$server_port{1}; }}\n", name, target);
  }
  return conf;
}

class MirrorReleaseServerTest : public ::testing::Test {
 protected:
  MirrorReleaseServerTest() : redirect_(out_) {}

  // Writes the source tree, sets its modes, then starts the server on it. If the server does not
  // start, the fatal assertion here keeps the test body from running, so the tests use server_ and
  // client_ without checking them.
  void SetUp() override {
    const std::string web = root_.path() + "/releases/web";
    std::string all_bytes;
    for (int b = 0; b < 256; ++b) all_bytes += static_cast<char>(b);
    // 300 KiB of "x" with every 97th byte set by its offset: "a" at 0, "t" at 97, "m" at 194. A
    // block lost, repeated or swapped in transfer would then change the content, which a run of
    // equal bytes could hide.
    std::string large(300 * 1024, 'x');
    for (size_t i = 0; i < large.size(); i += 97) large[i] = static_cast<char>('a' + i % 26);
    // The root's own index.html links a directory that does not exist, so a mirror given that page
    // in place of the listing would fail. The name of 251 "L" and ".txt" is 255 bytes, the longest
    // that common Linux file systems accept.
    test::WriteTree(web, {
                             {"index.html", "<html><a href=\"elsewhere/\">own page</a></html>"},
                             {"a b.txt", "blank"},
                             {"100%.txt", "percent"},
                             {"x#y.txt", "hash"},
                             {"what?.txt", "question"},
                             {"a+b.txt", "plus"},
                             {"a&b.txt", "ampersand"},
                             {"a:b.txt", "colon"},
                             {"h\xc3\xa9llo-\xe4\xb8\x96\xe7\x95\x8c.txt", "utf-8"},
                             {"semi;colon=eq,comma@at$d!(p)*~", "delimiters"},
                             {"back\\slash", "backslash"},
                             {std::string(251, 'L') + ".txt", "long name"},
                             {"empty.txt", ""},
                             {"bytes.bin", all_bytes},
                             {"large.bin", large},
                             {"empty dir/", ""},
                             {"l1/l2/l3/l4/l5/deep.txt", "five levels down"},
                             {"css/site.css", "body{}"},
                             {".hidden", "left out of listings"},
                             {".dotdir/x", "left out of listings"},
                         });
    // Modes as the mirror gives them; nginx leaves dot-entries out of its listings.
    const unsigned kSubdirMode = std::stoul(test::Umasked(0755), nullptr, 8);
    // The iterator does not yield web itself. Its mode would differ from the copy's 0700 anyway,
    // and the tests compare only what lies below the root.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(web)) {
      std::filesystem::permissions(entry.path(), std::filesystem::perms(entry.is_directory() ? kSubdirMode : 0644));
    }
    ErrorOr<std::unique_ptr<test::ReleaseServer>> server = test::ReleaseServer::Start(root_.path(), NginxRedirects());
    ASSERT_TRUE(server.has_value()) << server.error().message();
    server_ = *std::move(server);
    client_ = http::NewClientForTesting(std::chrono::seconds(60), server_->ca_file());
  }

  // The source tree as the mirror must reproduce it.
  std::vector<std::string> Expected() const {
    std::vector<std::string> lines;
    for (std::string& line : test::ReadTree(root_.path() + "/releases/web")) {
      // A line reads "f 644 name=content" or "d 755 name". The search starts at index 2, past the
      // type, and finds the space after the mode, so the character tested is the first of the
      // path. That drops .hidden and the whole of .dotdir, both at the top of the tree.
      if (line.substr(line.find(' ', 2) + 1)[0] != '.') lines.push_back(std::move(line));
    }
    return lines;
  }

  test::TempDir root_;
  test::TempDir out_dir_;
  std::unique_ptr<test::ReleaseServer> server_;
  std::shared_ptr<http::Client> client_;
  StringWriter out_;
  ScopedStdoutRedirect redirect_;
};

TEST_F(MirrorReleaseServerTest, MirrorsAwkwardNamesByteForByte) {
  const std::string dest = out_dir_.path() + "/web";
  DownloadDirectoryOptions options{.Client = client_,
                                   .URL = server_->url("/releases/web"),
                                   .Destination = dest,
                                   .Label = "Downloading brinkvale web"};
  ASSERT_TRUE(DownloadDirectory(Context(), options).has_value()) << out_.text();

  EXPECT_EQ(test::ModeOf(dest), "700");
  // Guards the comparison that follows: were Expected() to drop too much, a mirror missing the
  // same entries could still compare equal.
  ASSERT_EQ(Expected().size(), 24u);  // 17 files and 7 directories
  EXPECT_EQ(test::ReadTree(dest), Expected());
  EXPECT_EQ(server_->Connections(), 1u);  // one TLS handshake for the whole tree
}

// A file and a tree reached through every kind of redirect that servers
// send: nginx's own (each code, a chain of three) and, from the fault server
// in front of it, a chunked body and one of 256 KiB. The tree's links
// resolve against the URL that answered.
TEST_F(MirrorReleaseServerTest, FollowsRedirectsToAFileAndATree) {
  using test::RedirectBody;
  // Captured by reference and filled in after the front server has started. No request is made
  // before that, so the handler finds the release server's base URL in place.
  std::string release;
  auto front = test::FaultServer::Start(test::FaultServer::Transport::kHttp, [&](const std::string& path) {
    const std::string target = path.ends_with("/web/") ? "/releases/web/" : "/releases/web/css/site.css";
    if (path.starts_with("/chunked/")) return test::Redirect(301, release + target, RedirectBody::kChunked);
    if (path.starts_with("/large/")) return test::Redirect(308, release + target, RedirectBody::kLarge);
    return test::Respond("404 Not Found", "");
  });
  ASSERT_TRUE(front.has_value()) << front.error().message();
  release = server_->url("");
  for (const std::string& way :
       {server_->url("/301/"), server_->url("/302/"), server_->url("/303/"), server_->url("/307/"),
        server_->url("/308/"), server_->url("/chain/"), (*front)->url("/chunked/"), (*front)->url("/large/")}) {
    SCOPED_TRACE(way);
    // The way is a URL full of slashes, so its hash serves as a flat directory name, keeping the
    // results of the eight ways apart.
    const std::string dir = out_dir_.path() + "/" + std::to_string(std::hash<std::string>{}(way));
    ASSERT_TRUE(MkdirAll(dir));
    DownloadFileOptions file{.Client = client_,
                             .URL = way + "site.css",
                             .Destination = dir + "/site.css",
                             .TempPattern = "",
                             .Label = "",
                             .Mode = 0644};
    ErrorOr<void> fetched = DownloadFile(Context(), file);
    ASSERT_TRUE(fetched.has_value()) << fetched.error().message();
    EXPECT_EQ(test::ReadText(dir + "/site.css"), "body{}");

    DownloadDirectoryOptions tree{.Client = client_, .URL = way + "web/", .Destination = dir + "/web", .Label = ""};
    ErrorOr<void> mirrored = DownloadDirectory(Context(), tree);
    ASSERT_TRUE(mirrored.has_value()) << mirrored.error().message();
    // The tree must be complete whichever way it was reached, with the same modes and contents as
    // the source. An answer reached through a redirect is not allowed to lose nested directories.
    EXPECT_EQ(test::ReadTree(dir + "/web"), Expected());
  }
}

// A real tree at the directory budget is mirrored whole; one directory more
// is refused at the listing past it, and a tree of more files than the
// budget at the file past it; nothing is left.
TEST(MirrorBudgetTest, MirrorsARealTreeUpToItsDirectoryBudgetFromNginx) {
  test::TempDir root, out;
  // The root counts as a directory too. "within" has 1,023 subdirectories and so exactly 1,024
  // directories, while "over" has one more, and its last, s1023, is the 1,025th.
  for (int i = 0; i < 1024; ++i) {
    if (i < 1023) {
      ASSERT_TRUE(MkdirAll(fmt::format("{}/releases/within/s{:04}", root.path(), i)));
    }
    ASSERT_TRUE(MkdirAll(fmt::format("{}/releases/over/s{:04}", root.path(), i)));
  }
  // 50 directories of 2,001 empty files: the 100,001st is d49/f1951.
  for (int d = 0; d < 50; ++d) {
    const std::string dir = fmt::format("{}/releases/files/d{:02}", root.path(), d);
    ASSERT_TRUE(MkdirAll(dir));
    // The first 49 directories hold 49 * 2,001 = 98,049 files, so the 100,001st is number 1,952 of
    // d49, which is f1951 counting from zero. With 51 directories in all, the directory budget
    // plays no part.
    for (int f = 0; f < 2001; ++f) {
      // The descriptor is closed at the end of each round, so creating 100,050 files does not use
      // up the process's descriptors.
      UniqueFd fd(::open(fmt::format("{}/f{:04}", dir, f).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      ASSERT_TRUE(fd);
    }
  }
  auto server = test::ReleaseServer::Start(root.path());
  ASSERT_TRUE(server.has_value()) << server.error().message();
  StringWriter printed;
  ScopedStdoutRedirect redirect(printed);
  auto client = http::NewClientForTesting(std::chrono::seconds(60), (*server)->ca_file());
  struct Row {
    std::string tree;
    std::string error;  // empty: placed
  } rows[] = {
      {"within", ""},
      {"over", "unable to list directory " + (*server)->url("/releases/over/s1023/") + ": more than 1024 directories"},
      {"files", "unable to download d49/f1951: more than 100000 files"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tree);
    // The address sanitizer makes 100,001 requests take longer than the
    // fast tier's time limit.
    if (test::kSanitized && row.tree == "files") continue;
    // Each tree gets a parent of its own, so the check for leftovers after a refusal does not see
    // the tree that "within" installed.
    const std::string dest = out.path() + "/" + row.tree + "/web";
    ErrorOr<void> result = DownloadDirectory(
        Context(),
        {.Client = client, .URL = (*server)->url("/releases/" + row.tree + "/"), .Destination = dest, .Label = ""});
    if (row.error.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error().message();
      EXPECT_EQ(test::Names(dest).size(), 1023u);
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), row.error);
    EXPECT_THAT(test::Names(Dir(dest)), ElementsAre()) << "nothing left behind";
  }
}

// What a mirror run in a child process left behind: its error text ("" on
// success), what it printed, and its peak resident memory.
struct MirrorRun {
  std::string error;
  std::string out;
  long peak_kib = 0;
};

// Runs the mirror in a child, for its peak memory, under the usual soft limit
// of 1,024 descriptors, which is put back after.
MirrorRun MirrorInChild(const std::string& url, const std::string& destination) {
  test::ChildRun child = test::RunInChild(
      [&] {
        rlimit old;
        ::getrlimit(RLIMIT_NOFILE, &old);
        rlimit limit = old;
        // Lowers the soft limit and leaves the hard one alone, so the old value can be restored
        // without privilege. If the hard limit is below 1,024, that lower value is used, as a soft
        // limit may not exceed it.
        limit.rlim_cur = std::min<rlim_t>(1024, limit.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        StringWriter out;
        ScopedStdoutRedirect redirect(out);
        DownloadDirectoryOptions options{.Client = http::NewClient(std::chrono::seconds(60)),
                                         .URL = url,
                                         .Destination = destination,
                                         .Label = "Downloading"};
        ErrorOr<void> result = DownloadDirectory(Context(), options);
        ::setrlimit(RLIMIT_NOFILE, &old);  // the body may run in this process
        // Packs the two results into the one string a child can hand back, with a NUL between
        // them. On success the text starts with the NUL, so the error comes out empty.
        return (result ? std::string() : result.error().message()) + '\0' + std::string(out.text());
      },
      test::Apart::kForPeakMemory);
  // Splits at the first NUL. Without one, the whole text is taken as the error and the output
  // stays empty, so a child that ended early does not pass for a success.
  size_t split = child.text.find('\0');
  MirrorRun mirror{child.text.substr(0, split), "", child.peak_kib};
  if (split != std::string::npos) mirror.out = child.text.substr(split + 1);
  return mirror;
}

// The index page of a hostile or broken server, one case per directory.
test::Reply HostileServer(const std::string& path) {
  using test::Respond;
  if (path == "/long/") {
    // One link of 60,000 path elements.
    return Respond("200 OK", Page({Repeat("a/", 59999) + "f.txt"}));
  }
  if (path.starts_with("/deep/")) return Respond("200 OK", Page({"d/", "../"}));  // one level more, forever
  // Full pages of distinct subdirectories, each with such a page again.
  if (path.starts_with("/wide/")) {
    std::string page;
    // Stops once fewer than 32 bytes remain below 4 MiB. A link here takes 12 bytes and its
    // hexadecimal digits, so the last one cannot push the page over the size limit for one
    // listing. One such page fits the budget for pending links; the second, at /wide/0/, breaks
    // it.
    for (int i = 0; page.size() < 4 * 1024 * 1024 - 32; ++i) page += fmt::format("<a href=\"{:x}/\">", i);
    return Respond("200 OK", page);
  }
  // One file listed 160,000 times, and under other names for the same file.
  if (path == "/same/")
    return Respond("200 OK",
                   Repeat("<a href=\"f.txt\">f.txt</a>\n", 160000) + Page({"./f.txt", "f.txt?1", "/same/f.txt"}));
  // Answers the variants with a query as well, so fetching one of them would succeed. The number
  // of requests is what shows that the same file was not fetched twice.
  if (path.starts_with("/same/f.txt")) return Respond("200 OK", "f");
  // Names the file system refuses, holding control bytes.
  if (path == "/control-long/") return Respond("200 OK", Page({"%1B%5B2J" + Repeat("x", 300) + "/"}));
  if (path == "/control-long-file/") return Respond("200 OK", Page({"%1B%5B2J" + Repeat("x", 300)}));
  // Serves the overlong name with 200, so the failure comes from creating the file and not from a
  // 404. The decoded name is 304 bytes, above the usual limit of 255.
  if (path.starts_with("/control-long-file/")) return Respond("200 OK", "x");
  if (path == "/endless/") {
    // The head carries no Content-Length, so the size cannot be refused in advance. The mirror has
    // to count what it reads and stop at 4 MiB by itself.
    return {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html><pre>\n", test::Reply::Then::kEndless,
            Repeat("<a href=\"x\">x</a>\n", 4096)};
  }
  // ".." without its slash in every page, as some listing servers write it.
  if (path == "/ancestor/") return Respond("200 OK", Page({"..", "a/"}));
  if (path == "/ancestor/a/") return Respond("200 OK", Page({"..", "b/"}));
  // The link "a" names a real file in this directory, while ".." leads back to a directory also
  // called a. The file must be fetched, so links to ancestors have to be recognised by their
  // resolved path and not by name.
  if (path == "/ancestor/a/b/") return Respond("200 OK", Page({"..", "a", "f.txt"}));
  if (path == "/ancestor/a/b/a") return Respond("200 OK", "a real file named like its grandparent");
  if (path == "/ancestor/a/b/f.txt") return Respond("200 OK", "f");
  // A directory linked again and again under other texts ("b//", "b///",
  // ...), each redirected to one already listed: listed once all the same.
  if (path == "/again/") {
    std::string page = Page({"a/", "b/"});
    // Adds 1,099 links, more than the budget of 1,024 directories. The mirror succeeds only if
    // directories that turn out to be listed already are not counted again.
    for (int i = 2; i <= 1100; ++i) page += fmt::format("<a href=\"b{}\">x</a>\n", Repeat("/", i));
    return Respond("200 OK", page);
  }
  // Covers "b/" and the forms with more slashes. Since /again/a/ was listed first, b is made but
  // stays empty, as the expected tree shows.
  if (path.starts_with("/again/b/")) return test::Redirect("/again/a/");
  if (path == "/again/a/") return Respond("200 OK", Page({"f.txt"}));
  if (path == "/again/a/f.txt") return Respond("200 OK", "f");
  // ESC [ 2 J clears the screen, ESC ] 0 ; ... BEL sets the window title.
  if (path == "/control/") return Respond("200 OK", Page({"%1B%5B2J%1B%5D0%3Btitle%07.txt"}));
  if (path == "/control/%1B%5B2J%1B%5D0%3Btitle%07.txt") return Respond("200 OK", "x");
  if (path == "/control-missing/") return Respond("200 OK", Page({"missing%1B%5B31m%E2%80%AE.txt"}));
  // 400 invented directories of long names on every page, three levels deep:
  // 64 million directories, each listed at once.
  if (path.starts_with("/invent/")) {
    // Counts slashes to find the depth: "/invent/" has two, and a directory three levels below it
    // has five and gets an empty page. Pages above that level each list 400 directories.
    if (std::count(path.begin(), path.end(), '/') > 4) return Respond("200 OK", Page({}));
    std::string page;
    for (int i = 0; i < 400; ++i) page += fmt::format("<a href=\"{}{:03}/\">x</a>\n", Repeat("d", 100), i);
    return Respond("200 OK", page);
  }
  // Listings of 4,000,000 bytes that are nearly all padding.
  if (path == "/listed/") {
    std::string page;
    for (int i = 0; i < 100; ++i) page += fmt::format("<a href=\"{:02}/\">x</a>\n", i);
    return Respond("200 OK", page);
  }
  // Each page of 4,000,000 bytes is below the 4,194,304 allowed for one listing, so the total is
  // what stops the walk. Sixteen pages come to 64,000,000 bytes; the seventeenth, at /listed/16/,
  // passes 67,108,864.
  if (path.starts_with("/listed/")) return Respond("200 OK", std::string(4000000, ' '));
  // Directories under URLs of 64 KiB each (a query after the slash), 60 to
  // a page, in pages of their own.
  if (path == "/visited/") return Respond("200 OK", Page({"p0/", "p1/", "p2/", "p3/", "p4/", "p5/", "p6/", "p7/"}));
  // Twelve characters is the length of "/visited/p0/", so this matches the eight pages and not the
  // directories below them. Each page holds about 3.9 million bytes and stays below the limit for
  // one listing. Together they link 480 URLs of 64 KiB, about 30 MiB against the 16 MiB that may
  // be remembered.
  if (path.size() == 12 && path.starts_with("/visited/p")) {
    std::string page;
    for (int i = 0; i < 60; ++i) page += fmt::format("<a href=\"{:02}/?{}/\">x</a>\n", i, Repeat("q", 65536));
    return Respond("200 OK", page);
  }
  if (path.starts_with("/visited/p")) return Respond("200 OK", Page({}));
  // The reason phrase carries control sequences to show that text from the server is escaped in
  // errors as well. The literal is split before "Found" because a hexadecimal escape takes in all
  // hex digits that follow, and "F" would become part of \x07.
  return Respond(
      "404 Not\x1b[2J\x1b]0;FAIL\x07"
      "Found",
      "");
}

TEST(MirrorHostileServerTest, EndsEachCaseCleanlyWithinBoundedMemory) {
  auto server = test::FaultServer::Start(test::FaultServer::Transport::kHttp, &HostileServer);
  ASSERT_TRUE(server.has_value()) << server.error().message();
  test::TempDir tmp;
  const std::string parent = tmp.path() + "/parent";
  // What a child that does nothing peaks at.
  const long baseline = test::RunInChild([] { return std::string(); }, test::Apart::kForPeakMemory).peak_kib;
  const std::string d = SubdirMode();
  // An error_start without an error_end is the whole error text. With both, just the two ends are
  // compared, for messages with a long or unpredictable middle. Empty announcements mean that the
  // output's lines are not compared.
  struct Case {
    std::string path;
    std::string error_start, error_end;  // both "" for success
    std::vector<std::string> tree;       // the installed tree on success
    std::vector<std::string> announcements = {};
  };
  const std::string root = (*server)->url("");
  // Builds one element of the path at which /invent/ stops. The walk lists the root, directory 0
  // and its child 0 with 400 children, 403 in all; child 1 with its own brings 804, and child 2
  // makes 805. Its children 0 to 218 complete the 1,024, so 219 is refused.
  auto invented = [](int i) { return fmt::format("{}{:03}/", Repeat("d", 100), i); };
  const Case cases[] = {
      {"/long/", "unable to create directory for a/a/a/", "/f.txt: more than 64 levels deep", {}},
      {"/deep/", "unable to create directory d" + Repeat("/d", 64) + ": more than 64 levels deep", "", {}},
      {"/wide/", "unable to list directory " + root + "/wide/0/: more than 16777216 bytes of links pending", "", {}},
      {"/same/", "", "", {"f 644 f.txt=f"}},
      {"/control-long/", "unable to create directory \\x1b[2Jxxx", "xxx: file name too long", {}},
      {"/control-long-file/", "unable to download \\x1b[2Jxxx", "xxx: file name too long", {}},
      {"/endless/", "unable to read directory " + root + "/endless/: listing larger than 4194304 bytes", "", {}},
      {"/invent/",
       "unable to list directory " + root + "/invent/" + invented(0) + invented(2) + invented(219) +
           ": more than 1024 directories",
       "",
       {}},
      {"/listed/", "unable to list directory " + root + "/listed/16/: more than 67108864 bytes of listings", "", {}},
      {"/visited/",
       "unable to list directory " + root + "/visited/p",
       ": more than 16777216 bytes of directory URLs",
       {}},
      {"/ancestor/",
       "",
       "",
       {"d " + d + " a", "d " + d + " a/b", "f 644 a/b/a=a real file named like its grandparent", "f 644 a/b/f.txt=f"}},
      {"/again/", "", "", {"d " + d + " a", "f 644 a/f.txt=f", "d " + d + " b"}},
      {"/control/",
       "",
       "",
       {"f 644 \x1b[2J\x1b]0;title\x07.txt=x"},
       {"Downloading from " + root + "/control/",
        "Downloading \\x1b[2J\\x1b]0;title\\a.txt from " + root + "/control/%1B%5B2J%1B%5D0%3Btitle%07.txt"}},
      {"/control-missing/",
       "unable to download missing\\x1b[31m\\u202e.txt: unable to download file: 404 Not\\x1b[2J\\x1b]0;FAIL\\aFound",
       "",
       {},
       {"Downloading from " + root + "/control-missing/",
        "Downloading missing\\x1b[31m\\u202e.txt from " + root + "/control-missing/missing%1B%5B31m%E2%80%AE.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::filesystem::remove_all(parent);
    MirrorRun run = MirrorInChild(root + c.path, parent + "/web");
    // Subtracting the peak of an idle child leaves roughly what the mirror itself added. The
    // sanitizer adds memory of its own, so the bound of 64 MiB is not applied in such builds.
    const long peak = run.peak_kib - baseline;
    if (c.path == "/endless/" || c.path == "/wide/" || c.path == "/same/" || c.path == "/invent/") {
      ::testing::Test::RecordProperty(c.path.substr(1, c.path.size() - 2) + "_listing_peak_kib", std::to_string(peak));
    }
    if (!test::kSanitized) {
      EXPECT_LT(peak, 64 * 1024) << "KiB above the parent";
    }
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << "raw ESC on the terminal";
    EXPECT_EQ(run.error.find('\x1b'), std::string::npos) << "raw ESC in the error";
    if (!c.announcements.empty()) {
      EXPECT_EQ(test::Announcements(run.out), c.announcements);
    }
    if (c.error_start.empty() && c.error_end.empty()) {
      EXPECT_EQ(run.error, "");
      EXPECT_EQ(test::ReadTree(parent + "/web"), c.tree);
      EXPECT_THAT(test::Names(parent), ElementsAre("web"));
      continue;
    }
    if (c.error_end.empty()) {
      EXPECT_EQ(run.error, c.error_start);
    } else {
      EXPECT_THAT(run.error.substr(0, 200), StartsWith(c.error_start));
      EXPECT_THAT(run.error, ::testing::EndsWith(c.error_end));
    }
    EXPECT_THAT(test::Names(parent), ElementsAre()) << "nothing left behind";
  }
  // The ancestor link was never fetched as a file.
  std::vector<std::string> lines = (*server)->request_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "GET /ancestor/a"), 0);
  auto requests = [&](std::string_view prefix) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
  };
  EXPECT_EQ(requests("GET /deep/"), 65);  // the root and 64 levels below it
  // The page and its first subdirectory. The budget for pending links ends the walk before a third
  // page is asked for.
  EXPECT_EQ(requests("GET /wide/"), 2);
  EXPECT_EQ(requests("GET /same/"), 2);  // the page and the file once
  // Equal to the directory budget: the directory that would exceed it is refused without being
  // requested.
  EXPECT_EQ(requests("GET /invent/"), 1024);
  EXPECT_EQ(requests("GET /listed/"), 18);  // the root and 17 pages, the last one past the budget
}
}  // namespace
}  // namespace brinkvale::download
