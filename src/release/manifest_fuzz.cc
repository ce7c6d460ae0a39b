// A release's SHA256SUMS as a hostile server might write it. What the
// parser accepts holds exactly what its lines say: one entry per entry line,
// its 64 lower-case hex digits, the size of the size line right before it
// (and none without one), a clean relative path that stays inside the tree
// it is joined to; and the lines read back from those entries are the input.
// The entries below a directory are exactly those under its prefix. A
// refusal names a line of the input, or says the list is empty, in
// printable text.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/files.h"
#include "release/manifest.h"
#include "testing/fuzz_check.h"

namespace {

namespace download = brinkvale::download;
namespace release = brinkvale::release;

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (size_t end; (end = text.find('\n')) != std::string_view::npos; text.remove_prefix(end + 1)) {
    lines.push_back(text.substr(0, end));
  }
  FUZZ_CHECK(text.empty(), "accepted with {:?} after the last newline", text);
  return lines;
}

void CheckPath(const std::string& path) {
  FUZZ_CHECK(!path.empty() && !path.starts_with('/') && path.find('\0') == std::string::npos, "accepted the path {:?}",
             path);
  FUZZ_CHECK(brinkvale::Clean(path) == path && path != "." && path != ".." && !path.starts_with("../"),
             "accepted the path {:?}, which is not clean or leaves the tree", path);
  const std::string joined = brinkvale::Clean("/tree/" + path);
  FUZZ_CHECK(joined == "/tree/" + path, "accepted the path {:?}, which lands at {:?}", path, joined);
}

// The input's lines, read back from what the parser made of them: an entry
// line keeps its marker (" " or "*") and path, a size line is rebuilt from
// the size of the entry that follows it.
void CheckReadsBack(std::string_view text, const download::Manifest& manifest) {
  const std::vector<std::string_view> lines = Lines(text);
  size_t entries = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const bool sized = lines[i].starts_with('#');
    if (sized) ++i;
    FUZZ_CHECK(i < lines.size() && lines[i].size() > 66, "line {} of an accepted list is no entry: {:?}", i + 1,
               i < lines.size() ? lines[i] : "");
    const std::string path(lines[i].substr(66));
    auto found = manifest.find(path);
    FUZZ_CHECK(found != manifest.end(), "line {}'s path {:?} is not among the entries", i + 1, path);
    const download::SignedFile& file = found->second;
    ++entries;
    FUZZ_CHECK(file.Sha256.size() == 64 &&
                   std::all_of(file.Sha256.begin(), file.Sha256.end(),
                               [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }),
               "{:?} has the SHA-256 {:?}", path, file.Sha256);
    const std::string entry = fmt::format("{} {}{}", file.Sha256, lines[i][65], path);
    FUZZ_CHECK(lines[i] == entry, "line {} {:?} reads back as {:?}", i + 1, lines[i], entry);
    FUZZ_CHECK(sized == file.Size.has_value(), "{:?} has a size: {}, after a size line: {}", path,
               file.Size.has_value(), sized);
    if (!sized) continue;
    // The size as the line writes it: decimal digits, leading zeros allowed.
    const std::string_view line = lines[i - 1];
    const std::string digits(line.substr(7, line.find(' ', 7) - 7));
    FUZZ_CHECK(
        !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }),
        "line {} {:?} gives {:?} the size {}", i, line, path, *file.Size);
    errno = 0;
    const long long bytes = std::strtoll(digits.c_str(), nullptr, 10);
    FUZZ_CHECK(errno == 0 && bytes == *file.Size, "line {} {:?} gives {:?} the size {}", i, line, path, *file.Size);
    const std::string size_line = fmt::format("# size {} {}", digits, path);
    FUZZ_CHECK(line == size_line, "line {} {:?} reads back as {:?}", i, line, size_line);
  }
  FUZZ_CHECK(entries == manifest.size(), "{} entry lines make {} entries", entries, manifest.size());
}

void CheckBelow(const download::Manifest& manifest, const std::string& dir) {
  const download::Manifest below = release::entriesBelow(manifest, dir);
  const std::string prefix = dir + "/";
  const size_t count = std::count_if(manifest.begin(), manifest.end(),
                                     [&](const auto& entry) { return entry.first.starts_with(prefix); });
  FUZZ_CHECK(below.size() == count, "{} entries below {:?}, {} under its prefix", below.size(), dir, count);
  for (const auto& [path, file] : below) {
    auto found = manifest.find(prefix + path);
    FUZZ_CHECK(found != manifest.end() && found->second == file, "{:?} below {:?} is no entry", path, dir);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  brinkvale::ErrorOr<download::Manifest> manifest = release::ParseManifest(text);
  if (!manifest) {
    const std::string message = manifest.error().message();
    FUZZ_CHECK(std::none_of(message.begin(), message.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }),
               "the refusal {:?} holds a control byte", message);
    if (message == "lists no files") return 0;
    size_t line = 0;
    FUZZ_CHECK(std::sscanf(message.c_str(), "line %zu: ", &line) == 1 && line >= 1 &&
                   line <= static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1,
               "the refusal {:?} names no line of the input", message);
    return 0;
  }
  FUZZ_CHECK(!manifest->empty(), "accepted a list of no files");
  for (const auto& [path, file] : *manifest) CheckPath(path);
  CheckReadsBack(text, *manifest);
  CheckBelow(*manifest, manifest->begin()->first.substr(0, manifest->begin()->first.find('/')));
  CheckBelow(*manifest, "web");
  return 0;
}
