// The Brinkvale default index page: put in the web server's document root in
// place of its stock welcome page or an empty file, never over content that
// somebody else placed there.
#ifndef BRINKVALE_STEPS_NGINX_INDEX_PAGE_H_
#define BRINKVALE_STEPS_NGINX_INDEX_PAGE_H_

#include <string>
#include <string_view>

#include "steps/result.h"

namespace brinkvale::steps::nginx {

// Where make install leaves the stock page.
inline constexpr char kIndexPath[] = "/usr/local/brinkvale/nginx/html/index.html";

// The page's temporary file beside it, as it is written.
inline constexpr char kIndexTempPattern[] = ".brinkvale-index-*";

// A self-contained HTML page: no script, no external resource.
extern const std::string_view kDefaultIndexPage;

// Puts the default page at path, whole or not at all, and returns the
// "Default page" check of the web-server step's report, which is one of:
//   passed  "<path>": written where nothing stood, or over an empty file or
//           one holding a sentence of the stock welcome page ("Welcome to
//           nginx!" or "If you see this page, the nginx web server is
//           successfully installed", case as written); a replaced file keeps
//           its mode and owner, a new one is 0644 less the umask;
//   skipped "<path> already contains custom content": anything else there,
//           this page from an earlier run included, is left untouched;
//   failed  "unable to read <path>: <cause>" (other than a missing file),
//           "unable to prepare <directory>: <cause>" (making its directory,
//           0755 with its parents) or "unable to write <path>: <cause>"
//           (the temporary file, its flush or the rename; nothing is left).
Check ensureDefaultIndexPage(const std::string& path = kIndexPath);

}  // namespace brinkvale::steps::nginx

#endif  // BRINKVALE_STEPS_NGINX_INDEX_PAGE_H_
