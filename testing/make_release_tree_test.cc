// scripts/make-release-tree: what it refuses, and the modes it gives.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "steps/nginx/install.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"
#include "testing/tree.h"

namespace brinkvale::testing {
namespace {

using ::testing::ElementsAre;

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
  ProcessResult Make() {
    const std::string t = tmp_.path();
    return RunProcess({"bash", "-c", "umask 077 && exec \"$@\"", "-",
                       std::string(BRINKVALE_SOURCE_DIR) + "/scripts/make-release-tree", "--out", t + "/out",
                       "--server", t + "/server", "--node", t + "/node", "--agent", t + "/agent", "--web", t + "/web",
                       "--nginx-source", t + "/nginx"});
  }

  TempDir tmp_;
};

TEST_F(MakeReleaseTreeTest, GivesEveryoneReadAccessWhateverTheUmask) {
  ProcessResult run = Make();
  ASSERT_EQ(run.status, 0) << run.err;
  // Where the installer fetches the source tree from, without the slashes.
  std::string nginx = std::string(steps::nginx::kSourcePath).substr(1);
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

}  // namespace
}  // namespace brinkvale::testing
