// What only index_page.cc and its tests use.
#ifndef BRINKVALE_STEPS_NGINX_INDEX_PAGE_INTERNAL_H_
#define BRINKVALE_STEPS_NGINX_INDEX_PAGE_INTERNAL_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace brinkvale::steps::nginx {

// Empty content, or content holding either marker of the stock welcome page
// (exact, case-sensitive): replace. Anything else is custom: keep.
bool shouldReplaceIndexPage(std::string_view content);

// Writes the page at path unless the file there holds custom content; true
// when written. The page lands whole or not at all (ReplaceFile: temporary
// file, rename, directory flushed), keeping an existing file's mode.
ErrorOr<bool> writeDefaultIndexPage(const std::string& path);

}  // namespace brinkvale::steps::nginx

#endif  // BRINKVALE_STEPS_NGINX_INDEX_PAGE_INTERNAL_H_
