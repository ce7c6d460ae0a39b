// The meter under any announced size, any chunk lengths and any pauses: each
// line it draws has the documented shape, a percentage from 0 to 100 that
// matches its bar and never falls, the announced size as announced, and the
// count of bytes so far, held at the largest int64_t.
#include <fuzzer/FuzzedDataProvider.h>
#include <re2/re2.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "base/console.h"
#include "network/download/progress.h"
#include "network/download/progress_internal.h"
#include "testing/fuzz_check.h"

namespace {

namespace download = brinkvale::download;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// The bytes the meter should have counted: the sum, held at kMax.
int64_t Add(int64_t count, uint64_t chunk) {
  return chunk >= static_cast<uint64_t>(kMax - count) ? kMax : count + static_cast<int64_t>(chunk);
}

// Checks one line; returns its percentage (-1 for the unknown-size form).
int CheckLine(const std::string& line, int64_t total, int64_t downloaded) {
  static const RE2 known(R"(\rfuzz  \[(#*)(-*)\]  ( *)(\d+)/100%  ([^/]+)/([^/]+)  ([^/]+)/s)");
  static const RE2 unknown(R"(\rfuzz  \[(-{30})\]  (.+) downloaded  ([^/]+)/s)");
  static const RE2 size(R"(\d+ B|\d+\.\d [KMGTP]B)");
  std::string hashes, dashes, pad, shown, got, announced, rate;
  int percentage = 0;
  if (total > 0) {
    FUZZ_CHECK(RE2::FullMatch(line, known, &hashes, &dashes, &pad, &percentage, &got, &announced, &rate),
               "total {}: line {:?}", total, line);
    FUZZ_CHECK(percentage >= 0 && percentage <= 100, "total {}: percentage {} in {:?}", total, percentage, line);
    FUZZ_CHECK(hashes.size() + dashes.size() == 30 && hashes.size() == static_cast<size_t>(percentage) * 30 / 100,
               "total {}: bar of {:?}", total, line);
    FUZZ_CHECK(pad.size() + std::to_string(percentage).size() == 3, "total {}: alignment of {:?}", total, line);
    FUZZ_CHECK(announced == download::formatBytes(total), "total {}: announced as {:?}", total, announced);
  } else {
    FUZZ_CHECK(RE2::FullMatch(line, unknown, &dashes, &got, &rate), "total {}: line {:?}", total, line);
    percentage = -1;
  }
  FUZZ_CHECK(got == download::formatBytes(downloaded), "{} bytes shown as {:?}", downloaded, got);
  FUZZ_CHECK(RE2::FullMatch(rate, size), "rate {:?} in {:?}", rate, line);
  return percentage;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const int64_t total = input.ConsumeIntegral<int64_t>();
  brinkvale::StringWriter out;
  auto now = download::ProgressClock::time_point(std::chrono::hours(1));
  auto meter = download::newDownloadProgress(total, out, "fuzz", [&now] { return now; });
  // The meter only counts a chunk's length and never reads its bytes, so one
  // byte stands for chunks of any length.
  static const char byte = 'x';
  int64_t downloaded = 0;
  int last_percentage = 0;
  while (input.remaining_bytes() > 0) {
    // Mostly chunks a socket delivers; now and then any length at all.
    const uint64_t chunk =
        input.ConsumeBool() ? input.ConsumeIntegral<uint64_t>() : input.ConsumeIntegralInRange<uint64_t>(0, 1 << 20);
    now += std::chrono::nanoseconds(input.ConsumeIntegralInRange<int64_t>(0, 1'000'000'000));
    out.clear();
    FUZZ_CHECK(meter.Write(std::span<const char>(&byte, chunk)) == chunk, "chunk of {} not taken whole", chunk);
    downloaded = Add(downloaded, chunk);
    if (out.text().empty()) continue;
    const int percentage = CheckLine(out.text(), total, downloaded);
    FUZZ_CHECK(total <= 0 || percentage >= last_percentage, "percentage falls from {} to {}", last_percentage,
               percentage);
    last_percentage = percentage;
  }
  out.clear();
  meter.Finish();
  const std::string& final_line = out.text();
  FUZZ_CHECK(final_line.ends_with('\n'), "final line {:?}", final_line);
  const int percentage = CheckLine(final_line.substr(0, final_line.size() - 1), total, downloaded);
  FUZZ_CHECK(total <= 0 || percentage == 100, "final percentage {}", percentage);
  return 0;
}
