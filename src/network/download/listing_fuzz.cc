// An index page as a hostile server might write it. Its links come out
// sorted, once each, without the kinds left out; each link, resolved against
// the page as the mirror resolves it, round-trips as a URL, and the tree
// path check accepts only a path strictly inside the tree on the same
// scheme and host: relative, clean, without NUL, and below the root once
// joined to it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/url.h"
#include "network/download/listing.h"
#include "network/download/tree_path.h"
#include "testing/fuzz_check.h"

namespace {

namespace download = brinkvale::download;
using brinkvale::url::URL;

const URL& Root() {
  static const URL root = *brinkvale::url::Parse("https://releases.brinkvale.io/releases/web/");
  return root;
}

// The listed directory: the root itself, or a directory below it, from which
// "../" leads back into the tree.
const URL& Sub() {
  static const URL sub = *brinkvale::url::Parse("https://releases.brinkvale.io/releases/web/css/");
  return sub;
}

void CheckLink(const URL& page, const std::string& href) {
  const URL target = download::resolveLink(page, href);
  const std::string text = target.String();
  brinkvale::ErrorOr<URL> back = brinkvale::url::Parse(text);
  FUZZ_CHECK(back && *back == target, "{:?} resolves to {:?}, which does not parse back to it", href, text);

  std::optional<std::string> rel = download::relativeReleasePath(Root(), target);
  if (!rel) return;
  FUZZ_CHECK(target.Scheme == Root().Scheme && target.Host == Root().Host && target.Userinfo == Root().Userinfo,
             "{:?} leaves the host as {:?} and is taken as {:?}", href, text, *rel);
  FUZZ_CHECK(!rel->empty() && !rel->starts_with('/') && rel->find('\0') == std::string::npos,
             "{:?} ({:?}) is taken as {:?}", href, text, *rel);
  FUZZ_CHECK(brinkvale::Clean(*rel) == *rel, "{:?} ({:?}) is taken as the unclean {:?}", href, text, *rel);
  FUZZ_CHECK(*rel != "." && *rel != ".." && !rel->starts_with("../"), "{:?} ({:?}) leaves the tree as {:?}", href, text,
             *rel);
  const std::string joined = brinkvale::Clean("/tree/" + *rel);
  FUZZ_CHECK(joined.starts_with("/tree/"), "{:?} ({:?}) is taken as {:?}, which lands at {:?}", href, text, *rel,
             joined);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  const std::vector<download::directoryEntry> entries = download::parseListing(page);
  for (size_t i = 0; i < entries.size(); ++i) {
    const download::directoryEntry& entry = entries[i];
    FUZZ_CHECK(i == 0 || entries[i - 1].href < entry.href, "{:?} after {:?}: not sorted once each", entry.href,
               entries[i - 1].href);
    FUZZ_CHECK(!entry.href.empty() && !entry.href.starts_with('#') && !entry.href.starts_with('?') &&
                   !entry.href.starts_with("../"),
               "{:?} is listed", entry.href);
    FUZZ_CHECK(entry.directory == entry.href.ends_with('/'), "{:?} marked directory={}", entry.href, entry.directory);
    FUZZ_CHECK(page.find(entry.href) != std::string_view::npos, "{:?} is not in the page", entry.href);
    CheckLink(Root(), entry.href);
    CheckLink(Sub(), entry.href);
  }
  return 0;
}
