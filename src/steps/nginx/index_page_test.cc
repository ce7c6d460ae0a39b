/*
 * Exercises the default index page through ensureDefaultIndexPage, which reports a Check, and
 * through the two internal functions beneath it: shouldReplaceIndexPage, which judges content, and
 * writeDefaultIndexPage, which does the write. The tests work on real files in a temporary
 * directory of their own and compare contents, modes and leftover names as well as the reported
 * status. Two of them alter process-wide state, the umask in one and the file-size limit with its
 * signal in the other, and that state has to be put back before other tests run.
 */
#include "steps/nginx/index_page.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "steps/nginx/index_page_internal.h"
#include "testing/scoped_state.h"
#include "testing/temp_dir.h"
#include "testing/tree.h"

namespace brinkvale::steps::nginx {
namespace {

// Holds both marker sentences, so it is replaceable on either one; the custom-text case below
// carries the second marker alone.
const char kStockPage[] =
    "<!DOCTYPE html>\n<html>\n<head>\n<title>Welcome to nginx!</title>\n</head>\n<body>\n"
    "<h1>Welcome to nginx!</h1>\n<p>If you see this page, the nginx web server is successfully "
    "installed and\nworking. Further configuration is required.</p>\n</body>\n</html>\n";

TEST(IndexPageTest, ReplacesOnlyStockOrEmptyContent) {
  struct Case {
    std::string name;
    std::optional<std::string> content;  // nullopt: no file and no directory
    // The mode the file is created with and must still have after a replacement; the absent case
    // has no file, so its 0 is not used and 0644 is expected instead.
    mode_t mode;
    bool replaced;
  };
  // Emptiness means zero bytes: a lone line end or a few spaces count as custom content, since
  // nothing is trimmed before the decision.
  const Case cases[] = {
      {"absent", std::nullopt, 0, true},
      {"stock page", kStockPage, 0644, true},
      {"stock page, private", kStockPage, 0600, true},
      {"marker sentence in custom text",
       "<p>Hello. If you see this page, the nginx web server is successfully installed, sort of.</p>", 0640, true},
      {"empty", "", 0644, true},
      {"one line end", "\n", 0644, false},
      {"only spaces", "   ", 0644, false},
      {"lower-case marker", "welcome to nginx!", 0644, false},
      {"custom", "<h1>My site</h1>\n", 0644, false},
  };
  // Pins the modes expected below: under a stricter umask such as 077, a directory made with 0755
  // would come out as 0700.
  test::ScopedUmask umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    std::string html = tmp.path() + "/nginx/html";
    std::string path = html + "/index.html";
    if (c.content) {
      ASSERT_TRUE(MkdirAll(html));
      test::WriteText(path, *c.content, c.mode);
    }
    Check check = ensureDefaultIndexPage(path);
    if (c.replaced) {
      EXPECT_EQ(check, (Check{"Default page", StatusPassed, path}));
      EXPECT_EQ(ReadFile(path).value(), kDefaultIndexPage);
      // Octal without a leading zero, so a page that was 0600 must read back as "600" and not be
      // widened to 0644.
      EXPECT_EQ(test::ModeOf(path), fmt::format("{:o}", c.content ? c.mode : 0644));
    } else {
      EXPECT_EQ(check, (Check{"Default page", StatusSkipped, path + " already contains custom content"}));
      EXPECT_EQ(ReadFile(path).value(), *c.content);
    }
    if (!c.content) {
      EXPECT_EQ(test::ModeOf(html), "755");
    }
    EXPECT_EQ(test::Names(html), std::vector<std::string>{"index.html"});  // no temporary left
  }
}

// The written page holds neither marker, so the next call takes it for custom content and skips
// it; this is what makes repeated runs settle.
TEST(IndexPageTest, SecondCallKeepsThePageItWrote) {
  test::TempDir tmp;
  std::string path = tmp.path() + "/html/index.html";
  EXPECT_EQ(ensureDefaultIndexPage(path).Status, StatusPassed);
  EXPECT_EQ(ensureDefaultIndexPage(path),
            (Check{"Default page", StatusSkipped, path + " already contains custom content"}));
}

// Before it writes, the page's own stale temporaries beside it go, and
// nothing else there: not a look-alike name, not another step's temporaries.
TEST(IndexPageTest, ClearsOnlyItsOwnStaleTemporaries) {
  test::TempDir tmp;
  const std::string html = tmp.path() + "/html";
  const std::string stale = html + "/.brinkvale-index-0123456789az";
  // The first name has the page's prefix but a different ending from the stale one; the other
  // three have the same twelve-character ending under other prefixes, two of which the install
  // step uses for its mark and pending record.
  const std::vector<std::string> kept = {
      html + "/.brinkvale-index-notes", html + "/.brinkvale-install-complete-0123456789az",
      html + "/.brinkvale-install-pending-0123456789az", html + "/.brinkvale-web-0123456789az"};
  ASSERT_TRUE(MkdirAll(html, 0755));
  test::WriteText(stale, "partial");
  for (const std::string& path : kept) test::WriteText(path, "partial");
  // No index.html exists yet, so this call has to write, which is when the clearing takes place.
  EXPECT_EQ(ensureDefaultIndexPage(html + "/index.html").Status, StatusPassed);
  EXPECT_FALSE(Stat(stale));
  for (const std::string& path : kept) EXPECT_TRUE(Stat(path)) << path;
}

TEST(IndexPageTest, Failures) {
  test::TempDir tmp;
  // A directory where the file should be.
  std::string dir_path = tmp.path() + "/a/index.html";
  ASSERT_TRUE(MkdirAll(dir_path));
  EXPECT_EQ(
      ensureDefaultIndexPage(dir_path),
      (Check{"Default page", StatusFailed, "unable to read " + dir_path + ": read " + dir_path + ": is a directory"}));
  // A file where the directory should be.
  test::WriteText(tmp.path() + "/b", "x", 0644);
  // Looking up a path beneath a regular file fails with "not a directory", not "no such file", so
  // it must be reported as a read failure and not treated as a missing page.
  std::string under_file = tmp.path() + "/b/html/index.html";
  Check check = ensureDefaultIndexPage(under_file);
  EXPECT_EQ(check.Status, StatusFailed);
  EXPECT_TRUE(check.Details.starts_with("unable to read " + under_file + ": ")) << check.Details;
}

TEST(IndexPageTest, MissingDirectoryThatCannotBeMade) {
  test::TempDir tmp;
  // A dangling link in place of the directory: the file does not exist, and
  // the directory cannot be created.
  ASSERT_EQ(::symlink((tmp.path() + "/absent/html").c_str(), (tmp.path() + "/html").c_str()), 0);
  // Reading through the dangling link gives "no such file", so the page counts as absent and the
  // failure comes one stage later, naming the directory and not the page.
  std::string path = tmp.path() + "/html/index.html";
  Check check = ensureDefaultIndexPage(path);
  EXPECT_EQ(check.Status, StatusFailed);
  EXPECT_TRUE(check.Details.starts_with("unable to prepare " + tmp.path() + "/html: ")) << check.Details;
}

TEST(IndexPageTest, AFailedWriteLeavesTheOldFileWhole) {
  test::TempDir tmp;
  std::string path = tmp.path() + "/index.html";
  test::WriteText(path, kStockPage, 0644);
  // Files may not grow past 1 KiB: the page's write fails part-way.
  struct sigaction ignore {
  }, old_action{};
  // By default SIGXFSZ ends the process; once ignored, the write that passes the limit returns
  // EFBIG, which the test can observe.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old_action);
  rlimit old_limit;
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  // Only the soft limit is lowered, so it can be raised again without privilege. The page must be
  // longer than 1024 bytes, or the write would succeed and the test would fail.
  small.rlim_cur = 1024;
  ::setrlimit(RLIMIT_FSIZE, &small);
  ErrorOr<bool> written = writeDefaultIndexPage(path);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &old_action, nullptr);

  // The limit and signal action are restored before this line because a failed ASSERT returns from
  // the test at once and would leave both in force for later tests.
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().message().starts_with("unable to write " + path + ": write "))
      << written.error().message();
  EXPECT_TRUE(written.error().message().ends_with(": file too large")) << written.error().message();
  // The bytes went to a temporary file and the rename was never reached, so the old page is
  // intact; the directory listing then shows that the temporary was removed too.
  EXPECT_EQ(ReadFile(path).value(), kStockPage);
  EXPECT_EQ(test::Names(tmp.path()), std::vector<std::string>{"index.html"});
  // The next run still recognises the stock page and replaces it.
  EXPECT_EQ(ensureDefaultIndexPage(path).Status, StatusPassed);
}

TEST(IndexPageTest, ThePageIsSelfContained) {
  std::string_view page = kDefaultIndexPage;
  ASSERT_FALSE(page.empty());
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n"));
  EXPECT_TRUE(page.ends_with("</html>\n"));
  // If the page held a marker, each run would replace it again instead of leaving it alone.
  EXPECT_FALSE(shouldReplaceIndexPage(page));
  // Printable ASCII and line feeds only, so tabs and carriage returns fail. Bytes from 0x80 up
  // fail whether char is signed (negative, below 0x20) or unsigned (above 0x7e).
  EXPECT_TRUE(std::all_of(page.begin(), page.end(), [](char c) { return c == '\n' || (c >= 0x20 && c < 0x7f); }));
  // The only link is the empty inline icon that keeps browsers from asking
  // for /favicon.ico.
  EXPECT_NE(page.find("<link rel=\"icon\" href=\"data:,\">"), std::string_view::npos);
  // Searches again from one past the first match, so finding nothing means there is no second
  // href.
  EXPECT_EQ(page.find("href=", page.find("href=") + 1), std::string_view::npos);
  // Constructs that could make a browser fetch something else, followed by the two stock-page
  // markers.
  for (std::string_view banned :
       {"<script", "http://", "https://", "@import", "url(", "src=", "@font-face", "Welcome to nginx!",
        "If you see this page, the nginx web server is successfully installed"}) {
    EXPECT_EQ(page.find(banned), std::string_view::npos) << banned;
  }
  for (std::string_view wanted :
       {"<meta charset=\"utf-8\">", "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
        "@media (max-width: 760px)", "color-scheme: light", "Inter,", "/usr/local/brinkvale/nginx/html",
        "brinkvale-nginx", "aria-hidden=\"true\"", "aria-label="}) {
    EXPECT_NE(page.find(wanted), std::string_view::npos) << wanted;
  }
}

TEST(IndexPageTest, ShouldReplaceIndexPage) {
  EXPECT_TRUE(shouldReplaceIndexPage(""));
  EXPECT_TRUE(shouldReplaceIndexPage("xWelcome to nginx!x"));
  // Without the final "!" the marker is incomplete, so the text is custom.
  EXPECT_FALSE(shouldReplaceIndexPage("Welcome to nginx"));
  // The explicit length matters: built from the pointer alone, the view would stop at the NUL and
  // be empty, which is replaced. One NUL byte is content and is kept.
  EXPECT_FALSE(shouldReplaceIndexPage(std::string_view("\0", 1)));
}

}  // namespace
}  // namespace brinkvale::steps::nginx
