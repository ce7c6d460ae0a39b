// scripts/build-release: what it refuses before it builds anything (each
// row fails before the cache lock is taken).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/subprocess.h"
#include "testing/temp_dir.h"
#include "testing/tree.h"

namespace brinkvale::test {
namespace {

// Runs the script once per bad command line and compares status, both streams and the files left
// behind. Misuse of the options gives 2 with the usage text, an unusable key file gives 1.
TEST(BuildReleaseTest, RefusesWhatItCannotBuildBeforeBuilding) {
  TempDir tmp;
  const std::string t = tmp.path();
  const std::string usage = "usage: scripts/build-release [--release-keys FILE]\n";
  // The second line begins like a key but has 8 characters where 56 are needed; the next file has
  // the comment line and no key at all.
  WriteText(t + "/odd.pub", "untrusted comment: minisign public key 1\nRWQshort\n");
  WriteText(t + "/empty.pub", "untrusted comment: minisign public key 1\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--release-key", t + "/odd.pub"}, 2, "build-release: unknown option: --release-key\n" + usage},
      {{"--release-keys"}, 2, usage},
      {{"--release-keys", t + "/none.pub"},
       1,
       "build-release: --release-keys: not a readable file: " + t + "/none.pub\n"},
      {{"--release-keys", t + "/odd.pub"},
       1,
       "build-release: --release-keys: \"RWQshort\" in " + t +
           "/odd.pub is not a minisign public key line (RW... of 56 characters)\n"},
      {{"--release-keys", t + "/empty.pub"},
       1,
       "build-release: --release-keys: " + t + "/empty.pub holds no minisign public key\n"},
  };
  for (const Case& c : cases) {
    // Every case needs at least one argument, since front() is read here; the second is optional.
    SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
    std::vector<std::string> argv = {std::string(BRINKVALE_SOURCE_DIR) + "/scripts/build-release"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProcessOptions options;
    // The cache and the output directory are pointed into tmp, so a build that began would show up
    // among the names checked below.
    options.env = {"BRINKVALE_BUILD_CACHE=" + t + "/cache", "BRINKVALE_DIST=" + t + "/dist"};
    ProcessResult run = RunProcess(argv, options);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(Names(t), (std::vector<std::string>{"empty.pub", "odd.pub"}));
  }
  // Asked for, the usage goes to standard output with status 0, not to standard error as above.
  ProcessResult help = RunProcess({std::string(BRINKVALE_SOURCE_DIR) + "/scripts/build-release", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, usage);
}

}  // namespace
}  // namespace brinkvale::test
