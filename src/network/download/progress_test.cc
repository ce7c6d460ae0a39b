/*
 * Pins the exact text of the size and bar helpers, then of whole status lines. The meter tests
 * share a fixture that owns the clock and the output buffer, so elapsed time and rate are known to
 * the nanosecond. A typical step creates a meter, moves the clock, writes a chunk and takes the
 * output. Order matters: a meter reads its start time when it is made, so only later clock moves
 * count towards its rate.
 */
#include "network/download/progress.h"
#include "network/download/progress_internal.h"

#include <limits>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace brinkvale::download {
namespace {

using namespace std::chrono_literals;

// 1048575 / 1024 is 1023.999, still below 1024, so the unit stays KB although one decimal prints
// it as 1024.0. PB is the last unit, so larger values simply grow within it.
TEST(FormatBytesTest, PicksTheUnitOnTheUnroundedValue) {
  const std::pair<int64_t, std::string> cases[] = {
      {-5, "-5 B"},
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {10485760, "10.0 MB"},
      {int64_t{1} << 30, "1.0 GB"},
      {int64_t{1} << 40, "1.0 TB"},
      {(int64_t{1} << 50) - 1, "1024.0 TB"},
      {int64_t{1} << 50, "1.0 PB"},
      {int64_t{1} << 60, "1024.0 PB"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(formatBytes(n), text) << n;
}

TEST(ProgressBarTest, FillsThirtyCellsByPercentage) {
  // Integer division drops part cells: 33 * 30 / 100 is 9 and 34 gives 10. Out of range, -20 gives
  // -6 and 250 gives 75, which are clamped to 0 and 30.
  const std::pair<int, int> cases[] = {{-20, 0}, {0, 0},   {3, 0},   {4, 1},   {10, 3},   {33, 9},
                                       {34, 10}, {50, 15}, {67, 20}, {99, 29}, {100, 30}, {250, 30}};
  for (const auto& [percentage, filled] : cases) {
    EXPECT_EQ(progressBar(percentage), "[" + std::string(filled, '#') + std::string(30 - filled, '-') + "]")
        << percentage;
  }
}

// A meter on a clock the test moves by hand.
class MeterTest : public ::testing::Test {
 protected:
  // The lambda captures the fixture, so a later Advance is seen by meters already made. A meter
  // also points to out_ and must not outlive the test.
  downloadProgress Meter(int64_t total, std::string label = "Downloading") {
    return newDownloadProgress(total, out_, std::move(label), [this] { return now_; });
  }
  void Advance(std::chrono::nanoseconds d) { now_ += d; }
  // Empties the buffer as well, so the next expectation sees only what was printed since.
  std::string Take() {
    std::string text = out_.text();
    out_.clear();
    return text;
  }
  static std::string Chunk(size_t n) { return std::string(n, 'x'); }

  ProgressClock::time_point now_{std::chrono::seconds(1000)};
  StringWriter out_;
};

TEST_F(MeterTest, DrawsTheDocumentedLines) {
  const std::string label = "Downloading brinkvale-agent";
  const std::string half = Chunk(5242880);
  // 5,242,880 bytes in 10/3 s: 1,572,864 bytes/s.
  auto known = Meter(10485760, label);
  Advance(3333333333ns);
  known.Write(half);
  EXPECT_EQ(Take(),
            "\rDownloading brinkvale-agent  [###############---------------]   50/100%  5.0 MB/10.0 MB  1.5 MB/s");

  // Its start time is taken here, so the first meter's wait does not lower this rate.
  auto unknown = Meter(-1, label);
  Advance(3333333333ns);
  unknown.Write(half);
  EXPECT_EQ(Take(), "\rDownloading brinkvale-agent  [------------------------------]  5.0 MB downloaded  1.5 MB/s");
  // The clock has not moved, so the same line is redrawn, now with the line break.
  unknown.Finish();
  EXPECT_EQ(Take(), "\rDownloading brinkvale-agent  [------------------------------]  5.0 MB downloaded  1.5 MB/s\n");

  // An empty body announced as 0 bytes: no known size, no time elapsed.
  auto empty = Meter(0, label);
  empty.Finish();
  EXPECT_EQ(Take(), "\rDownloading brinkvale-agent  [------------------------------]  0 B downloaded  0 B/s\n");
}

TEST_F(MeterTest, ThrottlesToOneDrawPer200msExceptAtTheEnd) {
  auto meter = Meter(100);
  Advance(1s);
  meter.Write(Chunk(29));  // the first chunk always draws
  EXPECT_EQ(Take(), "\rDownloading  [########----------------------]   28/100%  29 B/100 B  29 B/s");
  Advance(199ms);
  // Not drawn but still counted: the next line shows 29 + 28 + 1 = 58 bytes.
  meter.Write(Chunk(28));
  EXPECT_EQ(Take(), "");
  // The interval test is inclusive. 58 bytes in 1.2 s is 48.3, shown as 48.
  Advance(1ms);  // exactly 200 ms since the last draw
  meter.Write(Chunk(1));
  EXPECT_EQ(Take(), "\rDownloading  [#################-------------]   57/100%  58 B/100 B  48 B/s");
  Advance(1ms);
  meter.Write(Chunk(42));  // completes the body: draws at once
  EXPECT_EQ(Take(), "\rDownloading  [##############################]  100/100%  100 B/100 B  83 B/s");
  meter.Write(Chunk(5));  // past the announced size: still draws, capped at 100
  EXPECT_EQ(Take(), "\rDownloading  [##############################]  100/100%  105 B/100 B  87 B/s");
  meter.Finish();
  EXPECT_EQ(Take(), "\rDownloading  [##############################]  100/100%  105 B/100 B  87 B/s\n");
}

TEST_F(MeterTest, PercentageDividesBeforeMultiplyingAndAlignsInThreeColumns) {
  // As doubles, 29 / 100 * 100 lands just below 29 and truncates to 28. Multiplying first would
  // give 29 and break these cases.
  const std::pair<int, std::string> cases[] = {
      {0, "  0/100%"}, {1, "  1/100%"}, {29, " 28/100%"}, {57, " 56/100%"}, {58, " 57/100%"}};
  for (const auto& [bytes, shown] : cases) {
    // A new meter each time, because the clock stands still and only a first Write, even of 0
    // bytes, is sure to draw.
    auto meter = Meter(100);
    meter.Write(Chunk(bytes));
    EXPECT_NE(Take().find("  " + shown + "  "), std::string::npos) << bytes;
  }
  // The final draw shows 100 whatever was counted.
  auto short_body = Meter(100);
  short_body.Finish();
  EXPECT_NE(Take().find("  100/100%  0 B/100 B  "), std::string::npos);
}

TEST_F(MeterTest, RateIsTruncatedToWholeBytes) {
  auto slow = Meter(-1);
  Advance(10s);
  slow.Write(Chunk(9));  // 0.9 B/s
  EXPECT_EQ(Take(), "\rDownloading  [------------------------------]  9 B downloaded  0 B/s");

  auto fast = Meter(-1);
  Advance(10s);
  // Rounding would make this 1024 and show 1.0 KB/s. The size itself, 9.999 KB, does round to 10.0
  // because formatting rounds to one decimal.
  fast.Write(Chunk(10239));  // 1023.9 B/s
  EXPECT_EQ(Take(), "\rDownloading  [------------------------------]  10.0 KB downloaded  1023 B/s");
}

// Whatever a server announces or sends, the line stays in range: the
// percentage at 100 at most, counts and rates held at the largest int64_t.
TEST_F(MeterTest, StaysInRangeWhateverTheServerAnnouncesOrSends) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr size_t kHuge = size_t{1} << 63;  // more than any int64_t holds
  struct Case {
    const char* name;
    int64_t total;
    std::vector<size_t> chunks;
    std::chrono::nanoseconds elapsed;  // before the first chunk
    const char* line;                  // the last Write's line
  };
  // The largest int64_t becomes 2^63 as a double, and 2^63 / 2^50 is the 8192.0 PB seen below.
  // Once the count is at that limit no room is left, so further chunks leave it there. In the 1 ns
  // case the rate would be about 9.2e27, and is held at the same limit.
  const Case cases[] = {
      // 100 times the share leaves an int's range past 21,474,836 bytes of 1.
      {"22 MB of 1 byte",
       1,
       {23068672},
       1s,
       "\rDownloading  [##############################]  100/100%  22.0 MB/1 B  22.0 MB/s"},
      {"every int64_t of 1 byte",
       1,
       {size_t{kMax}},
       1s,
       "\rDownloading  [##############################]  100/100%  8192.0 PB/1 B  8192.0 PB/s"},
      {"past every int64_t",
       1,
       {size_t{kMax}, 1, kHuge},
       1s,
       "\rDownloading  [##############################]  100/100%  8192.0 PB/1 B  8192.0 PB/s"},
      {"a rate past every int64_t",
       100,
       {size_t{kMax}},
       1ns,
       "\rDownloading  [##############################]  100/100%  8192.0 PB/100 B  8192.0 PB/s"},
      {"int64_t max announced",
       kMax,
       {1048576},
       1s,
       "\rDownloading  [------------------------------]    0/100%  1.0 MB/8192.0 PB  1.0 MB/s"},
      {"int64_t max announced and sent",
       kMax,
       {size_t{kMax}},
       1s,
       "\rDownloading  [##############################]  100/100%  8192.0 PB/8192.0 PB  8192.0 PB/s"},
      {"0 announced",
       0,
       {21076378},
       1s,
       "\rDownloading  [------------------------------]  20.1 MB downloaded  20.1 MB/s"},
      {"int64_t min announced",
       std::numeric_limits<int64_t>::min(),
       {kHuge},
       1s,
       "\rDownloading  [------------------------------]  8192.0 PB downloaded  8192.0 PB/s"},
  };
  // The meter counts a chunk's length and never reads its bytes, so one
  // buffer stands for chunks of any length.
  static const char kByte = 'x';
  for (const Case& c : cases) {
    auto meter = Meter(c.total);
    Advance(c.elapsed);
    for (size_t n : c.chunks) {
      // Drops the lines of earlier chunks, leaving just the last one to compare.
      Take();
      meter.Write(std::span<const char>(&kByte, n));
    }
    EXPECT_EQ(Take(), c.line) << c.name;
  }
}

TEST_F(MeterTest, NewlineEndsOnlyALineThatWasDrawn) {
  auto silent = Meter(100);
  // Nothing has been drawn, so no stray blank line may appear.
  silent.Newline();
  EXPECT_EQ(Take(), "");

  auto drawn = Meter(100);
  drawn.Write(Chunk(10));
  // Discards the status line so that the break is checked alone.
  Take();
  drawn.Newline();
  EXPECT_EQ(Take(), "\n");
}

}  // namespace
}  // namespace brinkvale::download
