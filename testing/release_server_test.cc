#include "testing/release_server.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "testing/temp_dir.h"

namespace brinkvale::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs curl (an independent client) and returns what it printed.
std::string Curl(std::vector<std::string> args) {
  args.insert(args.begin(), {"curl", "-sS"});
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::dup2(pipe_fds[1], STDERR_FILENO);
    ::execvp("curl", argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) out.append(buf, n);
  ::close(pipe_fds[0]);
  ::waitpid(pid, nullptr, 0);
  return out;
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST(ReleaseServerTest, ServesFilesAndListsEveryDirectoryOverVerifiedTls) {
  TempDir root;
  ASSERT_TRUE(MkdirAll(root.path() + "/releases/web/assets"));
  WriteFile(root.path() + "/releases/web/index.html", "<p>bundle page</p>");
  WriteFile(root.path() + "/releases/web/assets/app.js", "let x;");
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

  auto requests = (*server)->WaitForRequests(3);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].status, 200);
  EXPECT_THAT(requests[1].request, HasSubstr("GET /releases/web/assets/app.js HTTP/"));
  EXPECT_EQ(requests[1].connection, requests[2].connection);
  EXPECT_EQ((*server)->Connections(), 2u);

  // Without the test authority the certificate is refused.
  EXPECT_THAT(Curl({"--capath", "/nonexistent", "--cacert", "/etc/ssl/certs/ca-certificates.crt",
                    (*server)->url("/releases/web/index.html")}),
              HasSubstr("certificate"));
}

TEST(ReleaseServerTest, TwoServersRunSideBySide) {
  TempDir root;
  WriteFile(root.path() + "/f", "x");
  auto first = ReleaseServer::Start(root.path());
  auto second = ReleaseServer::Start(root.path());
  ASSERT_TRUE(first && second);
  EXPECT_NE((*first)->port(), (*second)->port());
  EXPECT_EQ(Curl({"--cacert", (*second)->ca_file(), (*second)->url("/f")}), "x");
}

}  // namespace
}  // namespace brinkvale::testing
