/*
 * Runs real servers and queries them with curl, so that TLS, listings and logging are checked by a
 * client that shares no code with the project. Each test fills a temporary root, starts its
 * servers on it, and compares curl's output with the files' contents. The servers stop when their
 * handles go out of scope, before the root declared ahead of them is removed.
 */
#include "testing/release_server.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"
#include "testing/tree.h"

namespace brinkvale::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs curl (an independent client) and returns what it printed.
std::string Curl(std::vector<std::string> args) {
  // The options hide the progress meter but keep error messages. With standard error merged into
  // the result, a test can match the text of a refused certificate as well as a body.
  args.insert(args.begin(), {"curl", "-sS"});
  ProcessOptions options;
  options.output = Output::kMerged;
  return RunProcess(args, options).out;
}

TEST(ReleaseServerTest, ServesFilesAndListsEveryDirectoryOverVerifiedTls) {
  TempDir root;
  ASSERT_TRUE(MkdirAll(root.path() + "/releases/web/assets"));
  WriteText(root.path() + "/releases/web/index.html", "<p>bundle page</p>");
  WriteText(root.path() + "/releases/web/assets/app.js", "let x;");
  auto server = ReleaseServer::Start(root.path());
  ASSERT_TRUE(server) << server.error().message();

  // A directory is answered with its listing even though it holds index.html.
  std::string listing = Curl({"--cacert", (*server)->ca_file(), (*server)->url("/releases/web/")});
  EXPECT_THAT(listing, HasSubstr("<a href=\"index.html\">"));
  EXPECT_THAT(listing, HasSubstr("<a href=\"assets/\">"));
  EXPECT_THAT(listing, Not(HasSubstr("bundle page")));

  // The certificate names the release host too; both requests share one connection.
  const std::string host_url = "https://releases.brinkvale.io:" + std::to_string((*server)->port());
  std::string files = Curl({"--cacert", (*server)->ca_file(), "--resolve",
                            "releases.brinkvale.io:" + std::to_string((*server)->port()) + ":127.0.0.1",
                            host_url + "/releases/web/assets/app.js", host_url + "/releases/web/index.html"});
  EXPECT_EQ(files, "let x;<p>bundle page</p>");

  // One listing from the first curl run and two files from the second make three. Waiting matters
  // because nginx may log the last request after curl has exited, and the size is asserted before
  // the entries are indexed.
  auto requests = (*server)->WaitForRequests(3);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].status, 200);
  EXPECT_THAT(requests[1].request, HasSubstr("GET /releases/web/assets/app.js HTTP/"));
  EXPECT_EQ(requests[1].connection, requests[2].connection);
  // The first run used one connection, and the second run's two requests shared another.
  EXPECT_EQ((*server)->Connections(), 2u);

  // Without the test authority the certificate is refused.
  EXPECT_THAT(Curl({"--capath", "/nonexistent", "--cacert", "/etc/ssl/certs/ca-certificates.crt",
                    (*server)->url("/releases/web/index.html")}),
              HasSubstr("certificate"));
}

TEST(ReleaseServerTest, TwoServersRunSideBySide) {
  TempDir root;
  WriteText(root.path() + "/f", "x");
  auto first = ReleaseServer::Start(root.path());
  auto second = ReleaseServer::Start(root.path());
  ASSERT_TRUE(first && second);
  // The first server still holds its port while the second one picks, so the two must differ.
  EXPECT_NE((*first)->port(), (*second)->port());
  EXPECT_EQ(Curl({"--cacert", (*second)->ca_file(), (*second)->url("/f")}), "x");
}

}  // namespace
}  // namespace brinkvale::test
