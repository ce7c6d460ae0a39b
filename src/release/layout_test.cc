/*
 * Checks the release layout's constants against two other sources: the tree that the
 * make-release-tree script really writes, and the component members the install uses. The first
 * comparison goes both ways, from names to files and from files to names, so a path added or
 * renamed on one side alone fails.
 */
#include "release/layout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "steps/component/members.h"
#include "testing/signing.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"
#include "testing/tree.h"

namespace brinkvale::release {
namespace {

using ::testing::IsEmpty;

// The kit (scripts/make-release-tree) and this layout describe one tree: a
// signed release laid out by the kit holds every path the layout names, and
// nothing the layout does not know.
TEST(LayoutTest, AgreesWithTheReleaseKit) {
  brinkvale::test::TempDir tmp;
  const std::string t = tmp.path();
  // One dummy file stands for all four executables, since only the paths of the result are
  // compared.
  brinkvale::test::WriteTree(t, {{"exe", "x"}, {"web/index.html", "<p>"}, {"nginx/configure", "#!/bin/sh\n"}});
  const brinkvale::test::SigningKey key = brinkvale::test::NewSigningKey(t, "vendor");
  brinkvale::test::ProcessResult made = brinkvale::test::RunProcess(
      {std::string(BRINKVALE_SOURCE_DIR) + "/scripts/make-release-tree", "--out", t + "/out", "--server", t + "/exe",
       "--node", t + "/exe", "--agent", t + "/exe", "--installer", t + "/exe", "--web", t + "/web", "--nginx-source",
       t + "/nginx", "--sign-key", key.secret_path, "--no-expiry", "--allow-installer-without-key"});
  // Stops here if the script failed, as the checks below would only report every path as absent.
  ASSERT_EQ(made.status, 0) << brinkvale::test::Diagnose(made);
  const std::string root = t + "/out";

  // The two trees are each represented by the one file the input above puts in them.
  std::vector<std::string> named = {std::string(kManifest), std::string(kManifest) + std::string(kSignatureSuffix),
                                    std::string(kNginxSource) + "configure", std::string(kWebBundle) + "index.html"};
  for (std::string_view name : kExecutableNames) named.push_back(ExecutablePath(name));
  for (const std::string& path : named) EXPECT_TRUE(std::filesystem::is_regular_file(root + path)) << path;

  // The way back: files on disk that no constant accounts for are collected, so that a failure
  // lists them all at once.
  std::vector<std::string> unknown;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    // Only files are compared, so an extra empty directory goes unnoticed.
    if (entry.is_directory()) continue;
    // The layout's paths start with a slash and relative() gives none: root +
    // "/releases/SHA256SUMS" becomes "releases/SHA256SUMS" and needs it put back.
    const std::string path = "/" + std::filesystem::relative(entry.path(), root).string();
    // Files inside these two trees come from the inputs, so their prefix is enough and they need
    // not be named.
    const bool in_tree = path.starts_with(kWebBundle) || path.starts_with(kNginxSource);
    if (!in_tree && std::ranges::find(named, path) == named.end()) unknown.push_back(path);
  }
  EXPECT_THAT(unknown, IsEmpty());
}

// The executables the install fetches are among those the release holds.
TEST(LayoutTest, NamesEveryExecutableTheInstallFetches) {
  for (const steps::component::Member* member :
       {&steps::component::kServer, &steps::component::kNode, &steps::component::kAgent}) {
    // Word holds the name without the "brinkvale-" prefix that the published files carry.
    const std::string name = "brinkvale-" + std::string(member->Word);
    // This looks for membership, not equality, because the list also holds the installer, which is
    // not among the three.
    EXPECT_NE(std::ranges::find(kExecutableNames, name), kExecutableNames.end()) << name;
  }
}

}  // namespace
}  // namespace brinkvale::release
