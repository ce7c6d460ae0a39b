#include "network/download/progress.h"
#include "network/download/progress_internal.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace brinkvale::download {
namespace {

constexpr int kBarCells = 30;
constexpr auto kRedrawInterval = std::chrono::milliseconds(200);
constexpr int64_t kMaxCount = std::numeric_limits<int64_t>::max();

// A byte count or rate as a whole number, truncated, and held at kMaxCount
// where a server's sizes or a tiny elapsed time would carry it past.
int64_t WholeCount(double n) {
  // 2^63 exactly: the first double above every int64_t.
  constexpr double kLimit = 9223372036854775808.0;
  return n >= kLimit ? kMaxCount : static_cast<int64_t>(n);
}

}  // namespace

downloadProgress::downloadProgress(int64_t total, Writer& output, std::string label, NowFunc now)
    : total_(total), startedAt_(now()), output_(&output), label_(std::move(label)), now_(std::move(now)) {}

downloadProgress newDownloadProgress(int64_t total, Writer& output, std::string label, NowFunc now) {
  return downloadProgress(total, output, std::move(label), std::move(now));
}

size_t downloadProgress::Write(std::span<const char> chunk) {
  // Saturates: a body can outgrow any announced length, never the count.
  const uint64_t room = static_cast<uint64_t>(kMaxCount - downloaded_);
  downloaded_ = chunk.size() >= room ? kMaxCount : downloaded_ + static_cast<int64_t>(chunk.size());
  const auto now = now_();
  const bool complete = total_ > 0 && downloaded_ >= total_;
  if (complete || !lastDrawnAt_ || now - *lastDrawnAt_ >= kRedrawInterval) {
    lastDrawnAt_ = now;
    Draw(Line::kRunning);
  }
  return chunk.size();
}

void downloadProgress::Draw(Line line) {
  drawn_ = true;
  const auto rate = formatBytes(WholeCount(Speed()));
  if (total_ > 0) {
    // Compared as a double, so that a body far past its announced size
    // (20 MB of 1 byte) clamps to 100 before it could leave an int's range.
    const double share = static_cast<double>(downloaded_) / static_cast<double>(total_) * 100.0;
    const int percentage = share >= 100 || line == Line::kFinal ? 100 : static_cast<int>(share);
    output_->Print("\r{}  {}  {:3d}/100%  {}/{}  {}/s", label_, progressBar(percentage), percentage,
                   formatBytes(downloaded_), formatBytes(total_), rate);
  } else {
    output_->Print("\r{}  [{}]  {} downloaded  {}/s", label_, std::string(kBarCells, '-'), formatBytes(downloaded_),
                   rate);
  }
}

void downloadProgress::Finish() {
  Draw(Line::kFinal);
  output_->Write("\n");
}

void downloadProgress::Newline() {
  if (drawn_) output_->Write("\n");
}

double downloadProgress::Speed() const {
  const double elapsed = std::chrono::duration<double>(now_() - startedAt_).count();
  if (elapsed <= 0) return 0;
  return static_cast<double>(downloaded_) / elapsed;
}

std::string formatBytes(int64_t n) {
  if (n < 1024) return fmt::format("{} B", n);
  double x = static_cast<double>(n);
  for (const char* unit : {"KB", "MB", "GB", "TB"}) {
    x /= 1024;
    if (x < 1024) return fmt::format("{:.1f} {}", x, unit);
  }
  return fmt::format("{:.1f} PB", x / 1024);
}

std::string progressBar(int percentage) {
  const int64_t filled = std::clamp<int64_t>(int64_t{percentage} * kBarCells / 100, 0, kBarCells);
  return "[" + std::string(filled, '#') + std::string(kBarCells - filled, '-') + "]";
}

}  // namespace brinkvale::download
