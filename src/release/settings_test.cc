#include "release/settings.h"

#include <gtest/gtest.h>

#include <string>

namespace brinkvale::release {
namespace {

TEST(OriginTest, VerifiesOnlyWhenTheBuildHasKeys) {
  const struct {
    std::string keys;
    bool signed_release;
  } cases[] = {{"", false}, {" \t\n", false}, {"RWQ-not-checked-here", true}, {" RWQa RWQb\n", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    const Origin origin = NewOrigin({.Base = "https://releases.test:8443", .Keys = c.keys});
    EXPECT_EQ(origin.URL("/releases/web/"), "https://releases.test:8443/releases/web/");
    ASSERT_EQ(origin.SignedRelease != nullptr, c.signed_release);
    if (c.signed_release) {
      EXPECT_EQ(origin.SignedRelease->manifest_url(), "https://releases.test:8443/releases/SHA256SUMS");
    }
  }
}

}  // namespace
}  // namespace brinkvale::release
