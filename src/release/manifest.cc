#include "release/manifest.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "base/printable.h"

namespace brinkvale::release {

using download::Manifest;
using download::SignedFile;

namespace {

constexpr size_t kHexSize = 64;
constexpr std::string_view kSizePrefix = "# size ";

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// A path that names one file below the release directory and nothing else:
// no empty, "." or ".." element, not absolute, no NUL.
bool IsPlainRelative(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  while (true) {
    size_t slash = path.find('/');
    std::string_view element = path.substr(0, slash);
    if (element.empty() || element == "." || element == "..") return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

struct SizeLine {
  size_t number;
  std::string_view path;
  int64_t bytes;
};

// "# size <decimal bytes> <path>", or nullopt.
std::optional<SizeLine> ReadSizeLine(std::string_view line, size_t number) {
  if (!line.starts_with(kSizePrefix)) return std::nullopt;
  line.remove_prefix(kSizePrefix.size());
  const size_t blank = line.find(' ');
  if (blank == 0 || blank == std::string_view::npos) return std::nullopt;
  // Decimal digits alone: from_chars also takes a sign, and reads "-0" as 0.
  const std::string_view digits = line.substr(0, blank);
  int64_t bytes = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), bytes);
  if (digits.find_first_not_of("0123456789") != std::string_view::npos || ec != std::errc() ||
      end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return SizeLine{number, line.substr(blank + 1), bytes};
}

}  // namespace

ErrorOr<Manifest> ParseManifest(std::string_view text) {
  Manifest manifest;
  std::optional<SizeLine> size;  // the size line just read, waiting for its entry
  auto unfollowed = [](const SizeLine& line) {
    return Fail(
        fmt::format("line {}: size of \"{}\" is not followed by its entry", line.number, EscapeQuoted(line.path, '"')));
  };
  size_t number = 0;
  while (!text.empty()) {
    ++number;
    size_t end = text.find('\n');
    if (end == std::string_view::npos) return Fail(fmt::format("line {}: no newline at its end", number));
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    // No unescaped line sha256sum writes ends in CR: a name holding one is
    // escaped.
    if (line.ends_with('\r')) return Fail(fmt::format("line {}: ends in CR LF", number));
    if (line.starts_with('#')) {
      if (size) return unfollowed(*size);
      size = ReadSizeLine(line, number);
      if (!size) return Fail(fmt::format("line {}: not \"# size <bytes> <path>\"", number));
      continue;
    }
    // sha256sum starts a line with "\" when it escaped the name; no release
    // file needs that.
    if (line.size() < kHexSize + 2 || !std::all_of(line.begin(), line.begin() + kHexSize, IsLowerHex) ||
        line[kHexSize] != ' ' || (line[kHexSize + 1] != ' ' && line[kHexSize + 1] != '*')) {
      return Fail(fmt::format("line {}: not \"<SHA-256> <path>\"", number));
    }
    std::string_view path = line.substr(kHexSize + 2);
    if (size && size->path != path) return unfollowed(*size);
    if (!IsPlainRelative(path)) {
      return Fail(fmt::format("line {}: path \"{}\" is not a plain relative path", number, EscapeQuoted(path, '"')));
    }
    SignedFile file{std::string(line.substr(0, kHexSize)), size ? std::optional(size->bytes) : std::nullopt};
    if (!manifest.emplace(path, std::move(file)).second) {
      return Fail(fmt::format("line {}: path \"{}\" is listed twice", number, EscapeQuoted(path, '"')));
    }
    size.reset();
  }
  if (size) return unfollowed(*size);
  if (manifest.empty()) return Fail("lists no files");
  return manifest;
}

Manifest entriesBelow(const Manifest& manifest, std::string_view dir) {
  const std::string prefix = fmt::format("{}/", dir);
  Manifest below;
  for (auto it = manifest.lower_bound(prefix); it != manifest.end() && it->first.starts_with(prefix); ++it) {
    below.emplace(it->first.substr(prefix.size()), it->second);
  }
  return below;
}

}  // namespace brinkvale::release
