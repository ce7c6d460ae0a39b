/*
 * Checks that non-blank keys alone decide whether an origin has a signed release, and that
 * addresses start with the built-in server either way.
 */
#include "release/settings.h"

#include <gtest/gtest.h>

#include <string>

namespace brinkvale::release {
namespace {

TEST(OriginTest, VerifiesOnlyWhenTheBuildHasKeys) {
  // The third key is malformed yet still yields a signed release: NewOrigin looks for a non-blank
  // character, not a valid key.
  const struct {
    std::string keys;
    bool signed_release;
  } cases[] = {{"", false}, {" \t\n", false}, {"RWQ-not-checked-here", true}, {" RWQa RWQb\n", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    const Origin origin = NewOrigin({.Keys = c.keys});
    const std::string base(DefaultBase());
    EXPECT_EQ(origin.URL("/releases/web/"), base + "/releases/web/");
    EXPECT_EQ(DefaultURL("/releases/web/"), base + "/releases/web/");
    ASSERT_EQ(origin.SignedRelease != nullptr, c.signed_release);
    if (c.signed_release) {
      EXPECT_EQ(origin.SignedRelease->manifest_url(), base + "/releases/SHA256SUMS");
    }
  }
}

}  // namespace
}  // namespace brinkvale::release
