/*
 * Tests the web step's defaults, its report and the tree it leaves on disk. The fixture's fake
 * client serves a small bundle from memory and records requests, so tests can tell a skip from a
 * second download; standard output is captured to check the progress label. Reports are compared
 * whole, so an extra, missing or reordered check fails a test. The last test repeats the install
 * and the skip against a running release server with a real client.
 */
#include "steps/web/install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/console.h"
#include "network/http/curl_client.h"
#include "release/signed_release.h"
#include "steps/order.h"
#include "testing/fake_http_client.h"
#include "testing/release_server.h"
#include "testing/temp_dir.h"
#include "testing/tree.h"

namespace brinkvale::steps::web {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Ends in a slash because the fixture forms the bundle's other URLs by appending to it.
constexpr char kURL[] = "https://releases.test/releases/web/";

TEST(WebInstallDefaultsTest, EmptyRecordBehavesLikeTheConstructedOne) {
  // The port differs from the one in kURL, so the URL expected below can only come from this
  // origin's Base.
  const release::Origin origin{
      .Base = "https://releases.test:8443",
      .SignedRelease = std::make_shared<release::SignedRelease>("", "https://releases.test/s")};
  InstallStep made = NewInstallStep(), from_origin = NewInstallStep(origin);
  InstallStep empty;
  EXPECT_EQ(made.DownloadURL, std::string(release::DefaultBase()) + "/releases/web/");
  EXPECT_EQ(made.SignedRelease, nullptr);
  EXPECT_EQ(from_origin.DownloadURL, "https://releases.test:8443/releases/web/");
  // Compares pointers: the step must share the origin's SignedRelease object, not hold an equal
  // copy.
  EXPECT_EQ(from_origin.SignedRelease, origin.SignedRelease);
  EXPECT_EQ(from_origin.InstallDir, made.InstallDir);
  EXPECT_EQ(made.InstallDir, "/usr/local/brinkvale/web");
  EXPECT_NE(made.Client, nullptr);
  EXPECT_EQ(empty.downloadURL(), made.DownloadURL);
  EXPECT_EQ(empty.installDir(), made.InstallDir);
  EXPECT_NE(empty.client(), nullptr);
  EXPECT_NE(empty.client(), empty.client());  // a new client for every download
}

class WebInstallStepTest : public ::testing::Test {
 protected:
  WebInstallStepTest() : redirect_(out_) {
    // The top listing names one file and one directory; the css/ entry leads to a listing of its
    // own, served below.
    Serve(kURL, R"(<a href="index.html">index.html</a> <a href="css/">css/</a>)");
    Serve(std::string(kURL) + "index.html", "<h1>web</h1>");
    // This link has no text and no closing tag, so site.css has to be found from the href alone.
    Serve(std::string(kURL) + "css/", R"(<a href="site.css">)");
    Serve(std::string(kURL) + "css/site.css", "body{}");
  }

  void Serve(const std::string& url, std::string body) {
    test::FakeReply reply;
    reply.body = std::move(body);
    client_->Set(url, std::move(reply));
  }

  // SignedRelease stays null, so the fake needs no signed list to serve. Steps made here share
  // client_, which lets a test count requests across several runs.
  InstallStep Step(std::string install_dir) const {
    return InstallStep{.DownloadURL = kURL, .InstallDir = std::move(install_dir), .Client = client_};
  }

  test::TempDir tmp_;
  std::shared_ptr<test::FakeClient> client_ = std::make_shared<test::FakeClient>();
  // Declared before redirect_, which refers to it: members are built in this order and destroyed
  // in reverse, so the writer outlives the redirect.
  StringWriter out_;
  ScopedStdoutRedirect redirect_;
};

TEST_F(WebInstallStepTest, InstallsTheBundleThenSkipsIt) {
  // The parent directory does not exist yet either, so the first run has to create it.
  const std::string dir = tmp_.path() + "/brinkvale/web";
  Result first = Step(dir).Run(Context());
  EXPECT_EQ(first, (Result{Title(StepId::kWeb),
                           {{"Web", StatusPassed, dir + " not found; installing latest"},
                            {"Download", StatusPassed, kURL},
                            {"Install", StatusPassed, dir}}}));
  // The bundle's own directory has mode 700, while css inside it gets 0755 less the umask.
  EXPECT_EQ(test::ModeOf(dir), "700");
  EXPECT_THAT(test::ReadTree(dir), ElementsAre("d " + test::Umasked(0755) + " css", "f 644 css/site.css=body{}",
                                               "f 644 index.html=<h1>web</h1>"));
  EXPECT_THAT(out_.text(), ::testing::StartsWith("Downloading brinkvale web from " + std::string(kURL) + "\n"));

  // Counted between the runs: an unchanged number afterwards shows that the skip did not even
  // fetch a listing.
  size_t requests = client_->requests().size();
  Result second = Step(dir).Run(Context());
  EXPECT_EQ(second, (Result{Title(StepId::kWeb),
                            {{"Web", StatusSkipped, "brinkvale web already installed at " + dir + "; skipping"}}}));
  EXPECT_EQ(client_->requests().size(), requests);
}

// Covers a skip, a failed look at the directory, a parent that cannot be made and a failed
// download.
TEST_F(WebInstallStepTest, ReportsEachOutcome) {
  // An empty directory, a plain file and a directory with old content all count as installed, so
  // the step leaves each alone.
  test::WriteTree(tmp_.path(), {{"empty/", ""}, {"file", "x"}, {"full/old.txt", "old"}});
  const std::string t = tmp_.path();
  // A dangling link: nothing at dangling/web, and no directory can be made in its place.
  ASSERT_EQ(::symlink("missing/x", (t + "/dangling").c_str()), 0);
  // The url defaults to the served bundle; only the last case replaces it, with an address the
  // fake has no reply for and so answers with 404.
  struct Case {
    std::string dir;
    std::vector<Check> want;
    std::string url = kURL;
  };
  // Below a plain file, stat reports "not a directory" rather than a missing path, so that case
  // fails at the first check instead of going on to install.
  const Case cases[] = {
      {t + "/empty", {{"Web", StatusSkipped, "brinkvale web already installed at " + t + "/empty; skipping"}}},
      {t + "/full", {{"Web", StatusSkipped, "brinkvale web already installed at " + t + "/full; skipping"}}},
      {t + "/file", {{"Web", StatusSkipped, "brinkvale web already installed at " + t + "/file; skipping"}}},
      {t + "/file/web",
       {{"Web", StatusFailed, "unable to check " + t + "/file/web: stat " + t + "/file/web: not a directory"}}},
      {t + "/dangling/web",
       {{"Web", StatusPassed, t + "/dangling/web not found; installing latest"},
        {"Install dir", StatusFailed, "unable to prepare " + t + "/dangling: mkdir " + t + "/dangling: file exists"}}},
      {t + "/fresh/web",
       {{"Web", StatusPassed, t + "/fresh/web not found; installing latest"},
        {"Download", StatusFailed,
         "unable to download latest web release: unable to list directory https://releases.test/missing/: 404 "
         "Not Found"}},
       "https://releases.test/missing/"},
  };
  for (const Case& c : cases) {
    InstallStep step = Step(c.dir);
    step.DownloadURL = c.url;
    EXPECT_EQ(step.Run(Context()), (Result{Title(StepId::kWeb), c.want})) << c.dir;
  }
  // The loop's last case failed while listing, so neither the target nor a temporary tree may
  // remain.
  EXPECT_EQ(test::ModeOf(t + "/fresh/web"), "missing");
  EXPECT_THAT(test::ReadTree(t + "/fresh"), IsEmpty());  // the parent stays, empty
  // One request for all six cases: the first five end before any network access, and the failed
  // listing is not tried again.
  EXPECT_EQ(client_->requests(), std::vector<std::string>{"https://releases.test/missing/"});
}

TEST(WebInstallReleaseServerTest, InstallsFromARealReleaseServer) {
  test::TempDir root;
  // The empty img directory checks that a directory is mirrored even when no file in it would
  // cause it to be made.
  test::WriteTree(root.path() + "/releases/web",
                  {{"index.html", "<h1>bundle</h1>"}, {"css/site.css", "body{}"}, {"img/", ""}});
  ErrorOr<std::unique_ptr<test::ReleaseServer>> server = test::ReleaseServer::Start(root.path());
  ASSERT_TRUE(server.has_value()) << server.error().message();
  test::TempDir tmp;
  const std::string dir = tmp.path() + "/usr/local/brinkvale/web";
  // The client is given the server's own CA file, so its certificate can be verified.
  InstallStep step{.DownloadURL = (*server)->url("/releases/web/"),
                   .InstallDir = dir,
                   .Client = http::NewClientForTesting(std::chrono::seconds(600), (*server)->ca_file())};
  StringWriter out;
  ScopedStdoutRedirect redirect(out);

  EXPECT_EQ(step.Run(Context()), (Result{Title(StepId::kWeb),
                                         {{"Web", StatusPassed, dir + " not found; installing latest"},
                                          {"Download", StatusPassed, step.DownloadURL},
                                          {"Install", StatusPassed, dir}}}))
      << out.text();
  // Directory modes depend on the umask of the test process, so the expected value is computed
  // rather than written out.
  const std::string d = test::Umasked(0755);
  EXPECT_EQ(test::ModeOf(dir), "700");
  EXPECT_THAT(test::ReadTree(dir), ElementsAre("d " + d + " css", "f 644 css/site.css=body{}", "d " + d + " img",
                                               "f 644 index.html=<h1>bundle</h1>"));
  // Reuses the same step: Run is const and keeps no state, so only the directory on disk turns the
  // second run into a skip.
  EXPECT_EQ(step.Run(Context()),
            (Result{Title(StepId::kWeb),
                    {{"Web", StatusSkipped, "brinkvale web already installed at " + dir + "; skipping"}}}));
}

}  // namespace
}  // namespace brinkvale::steps::web
