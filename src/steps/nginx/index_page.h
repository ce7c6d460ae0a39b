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

// A self-contained HTML page: no script, no external resource.
extern const std::string_view kDefaultIndexPage;

// The "Default page" line of the web-server step's report.
Check ensureDefaultIndexPage(const std::string& path = kIndexPath);

}  // namespace brinkvale::steps::nginx

#endif  // BRINKVALE_STEPS_NGINX_INDEX_PAGE_H_
