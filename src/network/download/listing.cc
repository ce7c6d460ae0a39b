#include "network/download/listing.h"

#include <re2/re2.h>

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "base/utf8.h"
#include "network/download/document.h"

namespace brinkvale::download {
namespace {

// An anchor with a quoted href; the last "href=" of a tag wins because the
// run before it is greedy. Latin-1 mode makes every byte one character, so
// targets that are not valid UTF-8 match as well.
const RE2& LinkPattern() {
  static const RE2* pattern = [] {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    return new RE2(R"re((?i)<a\s+[^>]*href=["']([^"']+)["'])re", options);
  }();
  return *pattern;
}

// White space in the Unicode sense.
bool IsSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xa0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202f:
    case 0x205f:
    case 0x3000: return true;
    default: return r >= 0x2000 && r <= 0x200a;
  }
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    std::optional<utf8::Rune> rune = utf8::Decode(s);
    if (!rune || !IsSpace(rune->CodePoint)) break;
    s.remove_prefix(rune->Length);
  }
  while (!s.empty()) {
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80) --start;
    std::optional<utf8::Rune> rune = utf8::Decode(s.substr(start));
    if (!rune || start + rune->Length != s.size() || !IsSpace(rune->CodePoint)) break;
    s.remove_suffix(rune->Length);
  }
  return s;
}

// The largest listing page read. A real index page takes a line of well
// under 200 bytes per entry, so 4 MiB holds some 20,000 entries, far more
// than any release directory; a page that goes on past it is a broken or
// hostile server, and reading it on would only grow the process.
constexpr size_t kMaxListingSize = 4 * 1024 * 1024;

}  // namespace

ErrorOr<DirectoryListing> listDirectory(const Context& ctx, http::Client& client, const url::URL& dir) {
  const std::string text = dir.String();
  if (ErrorOr<url::URL> request = url::Parse(text); !request) {
    return Wrap("unable to create directory request", request.error());
  }
  ErrorOr<Document> page = FetchDocument(
      ctx, client, text, kMaxListingSize, "listing",
      {fmt::format("unable to list directory {}", text), fmt::format("unable to read directory {}", text)});
  if (!page) return Fail(page.error());
  ErrorOr<url::URL> answered = url::Parse(page->URL);
  return DirectoryListing{answered ? *std::move(answered) : dir, parseListing(page->Body), page->Body.size()};
}

std::vector<directoryEntry> parseListing(std::string_view body) {
  // Counted first, so a page of many links is held once, not again while
  // the list grows.
  size_t links = 0;
  for (re2::StringPiece input(body.data(), body.size()); RE2::FindAndConsume(&input, LinkPattern());) ++links;
  std::vector<directoryEntry> entries;
  entries.reserve(links);
  re2::StringPiece input(body.data(), body.size());
  re2::StringPiece target;
  while (RE2::FindAndConsume(&input, LinkPattern(), &target)) {
    std::string_view href = TrimSpace(std::string_view(target.data(), target.size()));
    if (href.empty() || href.starts_with('#') || href.starts_with('?') || href.starts_with("../")) continue;
    entries.push_back({std::string(href), href.ends_with('/')});
  }
  std::sort(entries.begin(), entries.end(),
            [](const directoryEntry& a, const directoryEntry& b) { return a.href < b.href; });
  // A link listed again would only be fetched again.
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  entries.shrink_to_fit();
  return entries;
}

url::URL resolveLink(const url::URL& dir, const std::string& href) {
  ErrorOr<url::URL> parsed = url::Parse(href);
  return dir.ResolveReference(parsed ? *parsed : url::LiteralPath(href));
}

}  // namespace brinkvale::download
