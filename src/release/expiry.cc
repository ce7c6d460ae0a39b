/*
 * Walks the blank- or tab-separated fields of a trusted comment and stops at the first that is
 * expired or names an expiry in a form it does not read. Success comes only at the end of the
 * comment, so an expires field still in date does not hide a bad field after it.
 */
#include "release/expiry.h"

#include <time.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "base/printable.h"

namespace brinkvale::release {
namespace {

std::string UtcText(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  // gmtime_r returns null when the year does not fit in tm_year; the plain number is shown then.
  if (gmtime_r(&t, &tm) == nullptr) return fmt::format("{} seconds after the epoch", seconds);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Whether a field other than "expires:..." speaks of an expiry all the same:
// a signer's own spelling must fail closed, never read as no expiry.
bool NamesExpiry(std::string_view field) {
  constexpr std::string_view kStem = "expir";
  // The sum avoids field.size() - kStem.size(), which would wrap around for a field shorter than
  // five characters.
  for (size_t at = 0; at + kStem.size() <= field.size(); ++at) {
    if (std::equal(kStem.begin(), kStem.end(), field.begin() + at,
                   [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b); })) {
      return true;
    }
  }
  return false;
}

std::string Malformed(std::string_view field) {
  return fmt::format("malformed expiry \"{}\"", EscapeQuoted(field, '"'));
}

}  // namespace

ErrorOr<void> checkExpiry(std::string_view trusted_comment, std::chrono::system_clock::time_point now) {
  constexpr std::string_view kExpires = "expires:";
  // Dropping the fraction does not change the verdict after the epoch: at 100.9 the value is 100,
  // so 100 has expired and 101 has not.
  const int64_t now_seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  std::string_view rest = trusted_comment;
  while (true) {
    size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) return {};
    rest.remove_prefix(start);
    // For the last field find_first_of gives npos, and substr takes all that is left.
    std::string_view field = rest.substr(0, rest.find_first_of(" \t"));
    rest.remove_prefix(field.size());
    if (!field.starts_with(kExpires)) {
      if (NamesExpiry(field)) return Fail(Malformed(field));
      continue;
    }
    std::string_view value = field.substr(kExpires.size());
    // Decimal digits alone: from_chars also takes a sign, and reads "-0" as 0.
    int64_t expires = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), expires);
    // Each condition catches its own input: "-0" has a character that is no digit, and
    // 9223372036854775808 is all digits but sets ec as out of range.
    if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos || ec != std::errc() ||
        end != value.data() + value.size()) {
      return Fail(Malformed(field));
    }
    if (expires <= now_seconds) return Fail(fmt::format("expired at {}", UtcText(expires)));
  }
}

}  // namespace brinkvale::release
