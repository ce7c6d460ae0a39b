// A signed trusted comment, judged at several moments. The first field that
// names an expiry in a form not read exactly (an expires field that is not a
// decimal number within int64_t, or any other field holding "expir" in any
// letter case) is refused as malformed, naming it; otherwise the first whose time is not after now is refused as
// expired at a date that reads back as that time; a comment refused for
// neither holds. A comment that holds at a moment holds at every earlier
// one, and one that expired stays expired.
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/printable.h"
#include "release/expiry.h"
#include "testing/fuzz_check.h"

namespace {

using Clock = std::chrono::system_clock;

// Reads "expired at <date> UTC" (or "<n> seconds after the epoch") back
// into Unix seconds.
bool DateIs(std::string_view text, int64_t seconds) {
  const std::string copy(text);
  struct tm tm {};
  char tail[8] = {};
  long long year = 0;
  if (std::sscanf(copy.c_str(), "%lld-%d-%d %d:%d:%d %7s", &year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                  &tm.tm_sec, tail) == 7 &&
      std::string_view(tail) == "UTC") {
    tm.tm_year = static_cast<int>(year - 1900);
    tm.tm_mon -= 1;
    return timegm(&tm) == seconds;
  }
  return copy == std::to_string(seconds) + " seconds after the epoch";
}

// What the comment's expires field says, or nullopt when it is no number.
std::optional<int64_t> Seconds(std::string_view value) {
  if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const std::string copy(value);
  errno = 0;
  const long long n = std::strtoll(copy.c_str(), nullptr, 10);
  if (errno != 0) return std::nullopt;
  return n;
}

// "" when the comment should hold at now, else the expected refusal, with
// the time it expired (or -1) for the date's check.
std::pair<std::string, int64_t> Expected(std::string_view comment, int64_t now) {
  while (true) {
    const size_t start = comment.find_first_not_of(" \t");
    if (start == std::string_view::npos) return {"", -1};
    comment.remove_prefix(start);
    const std::string_view field = comment.substr(0, comment.find_first_of(" \t"));
    comment.remove_prefix(field.size());
    if (!field.starts_with("expires:")) {
      std::string lower(field);
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](char c) { return std::tolower(c, std::locale::classic()); });
      if (lower.find("expir") != std::string::npos)
        return {"malformed expiry \"" + brinkvale::EscapeQuoted(field, '"') + "\"", -1};
      continue;
    }
    std::optional<int64_t> expires = Seconds(field.substr(8));
    if (!expires) return {"malformed expiry \"" + brinkvale::EscapeQuoted(field, '"') + "\"", -1};
    if (*expires <= now) return {"expired at ", *expires};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view comment(reinterpret_cast<const char*>(data), size);
  // In order: the epoch, the seeds' signing day, and the clock's last moment
  // (in 2262).
  const std::vector<Clock::time_point> moments = {Clock::from_time_t(0), Clock::from_time_t(1797467403),
                                                  Clock::time_point::max()};
  bool expired_before = false;
  for (const Clock::time_point now : moments) {
    const int64_t now_seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    const brinkvale::ErrorOr<void> fresh = brinkvale::release::checkExpiry(comment, now);
    const std::string got = fresh ? "" : fresh.error().message();
    const auto [want, expires] = Expected(comment, now_seconds);
    if (expires < 0) {
      FUZZ_CHECK(got == want, "{:?} at {}: {:?}, not {:?}", comment, now_seconds, got, want);
    } else {
      FUZZ_CHECK(got.starts_with(want) && DateIs(std::string_view(got).substr(want.size()), expires),
                 "{:?} at {}: {:?}, not expired at {}", comment, now_seconds, got, expires);
    }
    FUZZ_CHECK(!expired_before || !fresh, "{:?} expired, then holds again at {}", comment, now_seconds);
    expired_before = got.starts_with("expired at ");
  }
  return 0;
}
