#include "testing/docs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/lines.h"
#include "testing/tree.h"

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

// The runner a block names when scripts/test runs its commands in a tier of
// its own; ScriptsTestRunsTheBlocksMarkedForIt checks that it does.
constexpr std::string_view kScriptsTest = "scripts/test";

// The vendor's key file as the pages name it.
constexpr std::string_view kVendorKeys = "brinkvale-release.pub";

// Every block of commands a page shows is run by a test that reads it from
// the page (ShownCommands), so a command changed on the page is the command
// tested, and a block no test runs fails here.
TEST(DocsTest, EveryShownBlockNamesTestsThatRunIt) {
  const std::set<std::string> tests = RegisteredTests();
  for (const std::string& page : DocPages()) {
    for (const ShownBlock& block : ShownBlocks(page)) {
      SCOPED_TRACE(page + ":" + std::to_string(block.line));
      EXPECT_FALSE(block.runners.empty()) << "no \"<!-- run by: Suite.Name -->\" line before the block:\n"
                                          << block.text;
      for (const std::string& runner : block.runners) {
        EXPECT_TRUE(runner == kScriptsTest || tests.contains(runner)) << runner;
      }
    }
  }
}

// Text without its leading and trailing blanks.
std::string Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return "";
  return std::string(text.substr(first, text.find_last_not_of(' ') + 1 - first));
}

// The commands scripts/test runs, a line each, as written there: its lines
// that are no comment, a tier's ("tier NAME COMMAND...") without its name.
std::set<std::string> ScriptsTestCommands() {
  std::set<std::string> commands;
  for (const std::string& line :
       SplitLines(ReadText(std::string(BRINKVALE_SOURCE_DIR) + "/" + std::string(kScriptsTest)))) {
    std::string command = Trimmed(line);
    if (command.empty() || command.starts_with("#")) continue;
    if (command.starts_with("tier ")) {
      const size_t name_end = command[5] == '"' ? command.find('"', 6) + 1 : command.find(' ', 5);
      command = name_end >= command.size() ? "" : Trimmed(std::string_view(command).substr(name_end));
    }
    commands.insert(command);
  }
  return commands;
}

// A block marked as run by scripts/test shows what one of its tiers runs
// itself, too slow for a test of its own or not a test's to run (the release
// build, the fuzz smoke tier, scripts/setup with its package manager): each
// of its commands, its comment left out and the vendor's key file read as the
// test build's, is a command scripts/test runs as written.
TEST(DocsTest, ScriptsTestRunsTheBlocksMarkedForIt) {
  const std::set<std::string> run = ScriptsTestCommands();
  int checked = 0;
  for (const std::string& page : DocPages()) {
    for (const ShownBlock& block : ShownBlocks(page)) {
      if (std::ranges::find(block.runners, kScriptsTest) == block.runners.end()) continue;
      SCOPED_TRACE(page + ":" + std::to_string(block.line));
      for (const std::string& line : SplitLines(block.text)) {
        std::string command = Trimmed(line.substr(0, line.find(" #")));
        if (command.empty()) continue;
        if (const size_t at = command.find(kVendorKeys); at != std::string::npos) {
          command.replace(at, kVendorKeys.size(), "build/test-release-key/release.pub");
        }
        EXPECT_TRUE(run.contains(command)) << command;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 0);
}

// Every relative link of the README and the pages names a file of the source
// tree and, with a "#fragment", a heading of that file, so that a page or a
// section renamed leaves no reference to it dangling.
TEST(DocsTest, EveryRelativeLinkNamesAFileAndItsHeading) {
  std::vector<std::string> pages = DocPages();
  pages.insert(pages.begin(), "README.md");
  int checked = 0;
  for (const std::string& page : pages) {
    for (const PageLink& link : RelativeLinks(page)) {
      SCOPED_TRACE(page + ":" + std::to_string(link.line) + ": " + link.target);
      const size_t hash = link.target.find('#');
      const std::string file =
          hash == 0
              ? page
              : (std::filesystem::path(page).parent_path() / link.target.substr(0, hash)).lexically_normal().string();
      ASSERT_TRUE(std::filesystem::exists(std::string(BRINKVALE_SOURCE_DIR) + "/" + file)) << "no file " << file;
      if (hash != std::string::npos) {
        EXPECT_TRUE(HeadingAnchors(file).contains(link.target.substr(hash + 1))) << "no such heading in " << file;
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 0);
}

TEST(DocsTest, HeadingAnchorsFollowGitHubsRule) {
  const std::vector<std::pair<std::string, std::string>> kCases = {
      {"Interrupts and re-runs", "interrupts-and-re-runs"},
      {"What testing/ holds", "what-testing-holds"},
      {"The `scripts/test` tiers: 2 (fast_tier)", "the-scriptstest-tiers-2-fast_tier"},
  };
  for (const auto& [heading, anchor] : kCases) EXPECT_EQ(HeadingAnchor(heading), anchor) << heading;
}

}  // namespace
}  // namespace brinkvale::test
