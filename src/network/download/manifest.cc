/*
 * Turns the text of a checksum list into a map from path to digest, giving up at the first bad
 * line, and cuts such a map down to one directory. The checks on each path come before it is
 * stored, so the keys name files strictly below the release directory.
 */
#include "network/download/manifest.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/printable.h"

namespace brinkvale::download {
namespace {

constexpr size_t kHexSize = 64;

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// A path that names one file below the release directory and nothing else:
// no empty, "." or ".." element, not absolute, no NUL.
bool IsPlainRelative(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  // One check covers a leading, doubled and trailing slash, as each leaves an empty element:
  // "web/" passes "web", then finds "" after the slash.
  while (true) {
    size_t slash = path.find('/');
    std::string_view element = path.substr(0, slash);
    if (element.empty() || element == "." || element == "..") return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace

ErrorOr<Digests> ParseManifest(std::string_view text) {
  Digests digests;
  size_t number = 0;
  while (!text.empty()) {
    ++number;
    size_t end = text.find('\n');
    if (end == std::string_view::npos) return Fail(fmt::format("line {}: no newline at its end", number));
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    // sha256sum starts a line with "\" when it escaped the name; no release
    // file needs that.
    if (line.size() < kHexSize + 2 || !std::all_of(line.begin(), line.begin() + kHexSize, IsLowerHex) ||
        line[kHexSize] != ' ' || (line[kHexSize + 1] != ' ' && line[kHexSize + 1] != '*')) {
      return Fail(fmt::format("line {}: not \"<SHA-256> <path>\"", number));
    }
    // The size check lets a line of exactly 66 characters through; its path is empty, and
    // IsPlainRelative refuses it.
    std::string_view path = line.substr(kHexSize + 2);
    if (!IsPlainRelative(path)) {
      return Fail(fmt::format("line {}: path \"{}\" is not a plain relative path", number, EscapeQuoted(path, '"')));
    }
    if (!digests.emplace(path, line.substr(0, kHexSize)).second) {
      return Fail(fmt::format("line {}: path \"{}\" is listed twice", number, EscapeQuoted(path, '"')));
    }
  }
  return digests;
}

Digests EntriesBelow(const Digests& digests, std::string_view dir) {
  // The slash keeps siblings such as "web-old/a" out. Keys sharing a prefix are neighbours in the
  // sorted map, so the loop can stop at the first mismatch.
  const std::string prefix = fmt::format("{}/", dir);
  Digests below;
  for (auto it = digests.lower_bound(prefix); it != digests.end() && it->first.starts_with(prefix); ++it) {
    below.emplace(it->first.substr(prefix.size()), it->second);
  }
  return below;
}

}  // namespace brinkvale::download
