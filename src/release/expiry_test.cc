/*
 * Judges a table of trusted comments with checkExpiry at one fixed moment and compares the exact
 * refusal, or an empty string where the comment holds. The rows cover the boundary second, other
 * spellings, malformed numbers and which of several fields decides.
 */
#include "release/expiry.h"

#include <gtest/gtest.h>

#include <string>

namespace brinkvale::release {
namespace {

// Fields split only at blanks and tabs, which explains some of the expected texts: "expires :1" is
// refused as "expires", the field before the blank, while a vertical tab separates nothing and the
// whole comment is quoted.
TEST(ExpiryTest, HonoursTheExpiresFieldAndRefusesAnyOtherSpelling) {
  // Fixed so that the rows do not depend on the clock. The limit itself counts as expired:
  // 1765000000 is refused and 1765000001 holds.
  const auto now = std::chrono::system_clock::from_time_t(1765000000);
  struct Case {
    std::string comment;
    std::string error;  // empty: fresh
  } cases[] = {
      {"timestamp:1\tfile:SHA256SUMS", ""},
      {"", ""},
      {"timestamp:1 expires:1765000001", ""},
      {"expires:1765000000", "expired at 2025-12-06 05:46:40 UTC"},
      {"timestamp:1\texpires:1700000000\tfile:x", "expired at 2023-11-14 22:13:20 UTC"},
      {"expires:0001765000001", ""},
      // An expiry named in any other spelling fails closed, never reads as
      // none: the first field that names one decides.
      {"Expires:1", "malformed expiry \"Expires:1\""},
      {"EXPIRES:99999999999", "malformed expiry \"EXPIRES:99999999999\""},
      {"expires=1", "malformed expiry \"expires=1\""},
      {"timestamp:1,expires:1", "malformed expiry \"timestamp:1,expires:1\""},
      {"timestamp:1;expires:1;file:x", "malformed expiry \"timestamp:1;expires:1;file:x\""},
      {"timestamp:1\vexpires:1", "malformed expiry \"timestamp:1\\vexpires:1\""},
      {"expiry:1", "malformed expiry \"expiry:1\""},
      {"expiration=2001-09-09", "malformed expiry \"expiration=2001-09-09\""},
      {"expires :1", "malformed expiry \"expires\""},
      {"noexpires:1 expires:99999999999", "malformed expiry \"noexpires:1\""},
      {"expires:99999999999 Expires:1", "malformed expiry \"Expires:1\""},
      {"expires:1 Expires:1", "expired at 1970-01-01 00:00:01 UTC"},
      {"timestamp:1765000000\tfile:SHA256SUMS\thashed", ""},
      {"timestamp:1\texpires:1800059403\tfile:SHA256SUMS", ""},
      {"expires:", "malformed expiry \"expires:\""},
      {"expires:17e9", "malformed expiry \"expires:17e9\""},
      {"expires:-1", "malformed expiry \"expires:-1\""},
      {"expires:-0", "malformed expiry \"expires:-0\""},
      {"expires:9223372036854775808", "malformed expiry \"expires:9223372036854775808\""},
      {"expires:9223372036854775807", ""},
  };
  for (const Case& c : cases) {
    ErrorOr<void> fresh = checkExpiry(c.comment, now);
    // The comment is printed on failure because the rows have no names.
    EXPECT_EQ(fresh ? "" : fresh.error().message(), c.error) << c.comment;
  }
}

}  // namespace
}  // namespace brinkvale::release
