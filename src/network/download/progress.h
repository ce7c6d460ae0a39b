// The live progress meter of one file download: a single status line on
// the console, redrawn in place at most every 200 ms, that the body's bytes
// pass through on their way to the file. It never fails and never stores
// the data.
#ifndef BRINKVALE_NETWORK_DOWNLOAD_PROGRESS_H_
#define BRINKVALE_NETWORK_DOWNLOAD_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "base/console.h"

namespace brinkvale::download {

using ProgressClock = std::chrono::steady_clock;
// Reads the monotonic clock; tests substitute their own.
using NowFunc = std::function<ProgressClock::time_point()>;

class downloadProgress;

// The one way to make a meter: total is the announced body size, and only a
// value above 0 counts as known.
downloadProgress newDownloadProgress(int64_t total, Writer& output, std::string label,
                                     NowFunc now = ProgressClock::now);

class downloadProgress {
 public:
  // Counts a chunk and draws when due; always takes the whole chunk. The
  // count stops at the largest int64_t, and the line stays in range whatever
  // was announced: a body past its announced size shows 100%.
  size_t Write(std::span<const char> chunk);
  // The final line and a line break, after a complete copy.
  void Finish();
  // A line break after a failed copy, only if a line was drawn.
  void Newline();

 private:
  friend downloadProgress newDownloadProgress(int64_t, Writer&, std::string, NowFunc);
  downloadProgress(int64_t total, Writer& output, std::string label, NowFunc now);

  // kFinal shows a known size as complete whatever was counted.
  enum class Line { kRunning, kFinal };
  // One status line, starting with "\r" and without a line break.
  void Draw(Line line);
  // Bytes per second since creation; 0 before any time has passed.
  double Speed() const;

  int64_t total_;
  int64_t downloaded_ = 0;
  ProgressClock::time_point startedAt_;
  std::optional<ProgressClock::time_point> lastDrawnAt_;  // unset: never drawn by Write
  Writer* output_;
  std::string label_;
  bool drawn_ = false;
  NowFunc now_;
};

}  // namespace brinkvale::download

#endif  // BRINKVALE_NETWORK_DOWNLOAD_PROGRESS_H_
