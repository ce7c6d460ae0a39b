/*
 * Checks both wordings of the download details: the bare URL for a null release, and the URL with
 * its suffix for a set one. Nothing is downloaded.
 */
#include "steps/download_details.h"

#include <gtest/gtest.h>

#include "release/signed_release.h"

namespace brinkvale::steps {
namespace {

TEST(DownloadDetailsTest, NamesTheVerificationOnlyInASignedBuild) {
  constexpr char kURL[] = "https://r.test/releases/bin/brinkvale-server";
  EXPECT_EQ(DownloadDetails(kURL, nullptr), kURL);
  EXPECT_EQ(DownloadDetails(kURL, std::make_shared<release::SignedRelease>("", "https://r.test/releases/SHA256SUMS")),
            std::string(kURL) + " (SHA-256 verified against the signed manifest)");
}

}  // namespace
}  // namespace brinkvale::steps
