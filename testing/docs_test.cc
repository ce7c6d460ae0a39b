#include "testing/docs.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

namespace brinkvale::test {
namespace {

// The tests this binary holds, as "Suite.Name".
std::set<std::string> RegisteredTests() {
  std::set<std::string> names;
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  for (int i = 0; i < unit.total_test_suite_count(); ++i) {
    const ::testing::TestSuite& suite = *unit.GetTestSuite(i);
    for (int j = 0; j < suite.total_test_count(); ++j) {
      names.insert(std::string(suite.name()) + "." + suite.GetTestInfo(j)->name());
    }
  }
  return names;
}

// Blocks no test runs yet, by page and first line: each is a fault to mend
// (run it from a test, or show a command a test can run), never a place for
// a new block.
const std::set<std::pair<std::string, std::string>> kNotYetRun = {
    // A release build takes minutes; scripts/test runs it with the test key.
    {"docs/releasing.md",
     "scripts/build-release --release-keys brinkvale-release.pub   # the vendor's build: "
     "dist/brinkvale-installer"},
    // A clone of a published commit; scripts/check-reproducible does the same.
    {"docs/releasing.md", "git clone … brinkvale-installer && cd brinkvale-installer && git checkout <commit>"},
    // An inventory of the reader's; the fleet tests run the playbooks with theirs.
    {"docs/fleet.md", "cd deploy/ansible                       # its ansible.cfg: pipelining, forks up to 500"},
    // A campaign of 30 minutes a target; scripts/test runs the smoke tier.
    {"docs/hacking.md",
     "scripts/fuzz [TARGET...] [--minutes N]   # a campaign, 30 minutes per target by default; "
     "new inputs that add"},
    // Benchmarks, which are not tests: speed is judged in bench/, never in a test.
    {"docs/hacking.md",
     "bench/download.sh    # 1 GiB over HTTPS: brinkvale-fetch against curl + sync; peak RSS; meter "
     "line rate"},
};

// Every block of commands a page shows is run by a test that reads it from
// the page (ShownCommands), so a command changed on the page is the command
// tested, and a block no test runs fails here.
TEST(DocsTest, EveryShownBlockNamesTestsThatRunIt) {
  const std::set<std::string> tests = RegisteredTests();
  for (const std::string& page : DocPages()) {
    for (const ShownBlock& block : ShownBlocks(page)) {
      SCOPED_TRACE(page + ":" + std::to_string(block.line));
      if (kNotYetRun.contains({page, block.text.substr(0, block.text.find('\n'))})) continue;
      EXPECT_FALSE(block.runners.empty()) << "no \"<!-- run by: Suite.Name -->\" line before the block:\n"
                                          << block.text;
      for (const std::string& runner : block.runners) EXPECT_TRUE(tests.contains(runner)) << runner;
    }
  }
}

}  // namespace
}  // namespace brinkvale::test
