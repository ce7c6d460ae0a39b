/*
 * Puts the default page in place unless the file there holds somebody's own content.
 * ensureDefaultIndexPage turns the outcome of writeDefaultIndexPage into a check: true is passed,
 * false is skipped and an error is failed. The writer reads the present file first, and
 * shouldReplaceIndexPage decides from its text whether it may go. Only then is the directory
 * prepared and the page written through a temporary file, so a page that is kept causes no change
 * on disk.
 */
#include "steps/nginx/index_page.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "base/files.h"
#include "steps/nginx/index_page_internal.h"
#include "steps/root_owned.h"

namespace brinkvale::steps::nginx {
namespace {

// Either sentence alone marks a page as the stock one. The search is for exact bytes, so another
// case or a line break inside the sentence does not match.
constexpr std::string_view kWelcomeMarker = "Welcome to nginx!";
constexpr std::string_view kInstalledMarker = "If you see this page, the nginx web server is successfully installed";

}  // namespace

// Must contain neither marker: that is what makes a second run find custom content and skip, where
// otherwise each run would write the page again. The header's extern declaration gives this const
// external linkage, so the include has to stay. The raw string ends only at its closing delimiter
// with the word page, so quotes and parentheses in the HTML need no escapes. The document root
// shown near the end repeats the directory of kIndexPath and has to change with it.
const std::string_view kDefaultIndexPage = R"page(<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <title>Brinkvale managed server</title>
  <link rel="icon" href="data:,">
  <style>
    :root {
      color-scheme: light;
      --ink: #14202b;
      --muted: #5d6b78;
      --line: #d9e2ea;
      --panel: #ffffff;
      --soft: #eef5f7;
      --accent: #0f7c80;
      --accent-2: #d94f2b;
      --ok: #12805c;
    }

    * {
      box-sizing: border-box;
    }

    html,
    body {
      margin: 0;
    }

    body {
      min-height: 100vh;
      display: flex;
      align-items: center;
      justify-content: center;
      padding: 40px 20px;
      color: var(--ink);
      background:
        linear-gradient(135deg, rgba(15, 124, 128, 0.08), rgba(217, 79, 43, 0.06)),
        #f7fafb;
      font-family: Inter, ui-sans-serif, system-ui, -apple-system, "Segoe UI", Roboto,
        "Helvetica Neue", Arial, sans-serif;
      -webkit-font-smoothing: antialiased;
    }

    .shell {
      width: 100%;
      max-width: 1500px;
      display: grid;
      grid-template-columns: 1.1fr 0.9fr;
      gap: 28px;
      align-items: stretch;
    }

    .panel {
      background: var(--panel);
      border: 1px solid var(--line);
      border-radius: 8px;
      box-shadow: 0 24px 70px rgba(20, 32, 43, 0.1);
    }

    .intro {
      display: flex;
      flex-direction: column;
      justify-content: space-between;
      min-height: 440px;
      padding: clamp(28px, 5vw, 56px);
    }

    .brand {
      display: flex;
      align-items: center;
      gap: 14px;
    }

    .brand-mark {
      display: grid;
      place-items: center;
      width: 44px;
      height: 44px;
      border-radius: 8px;
      background: linear-gradient(135deg, var(--accent), #123f6b);
      color: #ffffff;
      font-weight: 700;
      font-size: 22px;
    }

    .brand-name {
      font-size: 18px;
      font-weight: 700;
    }

    h1 {
      max-width: 620px;
      margin: 58px 0 0;
      font-size: clamp(38px, 6vw, 76px);
      line-height: 0.95;
      letter-spacing: 0;
    }

    .lead {
      max-width: 580px;
      margin: 24px 0 0;
      color: var(--muted);
      font-size: clamp(17px, 1.6vw, 21px);
      line-height: 1.6;
    }

    .badges {
      display: flex;
      flex-wrap: wrap;
      gap: 10px;
      margin: 40px 0 0;
      padding: 0;
      list-style: none;
    }

    .badge {
      padding: 8px 14px;
      border: 1px solid var(--line);
      border-radius: 999px;
      background: var(--soft);
      font-size: 14px;
      font-weight: 600;
    }

    .details {
      display: flex;
      flex-direction: column;
      gap: 24px;
      padding: 28px;
    }

    .visual {
      min-height: 210px;
      display: flex;
      flex-direction: column;
      justify-content: center;
      gap: 12px;
      padding: 22px;
      border: 1px solid var(--line);
      border-radius: 8px;
      background-color: #fbfdfe;
      background-image:
        linear-gradient(rgba(20, 32, 43, 0.05) 1px, transparent 1px),
        linear-gradient(90deg, rgba(20, 32, 43, 0.05) 1px, transparent 1px);
      background-size: 40px 40px;
    }

    .server {
      display: flex;
      align-items: center;
      justify-content: space-between;
      height: 58px;
      padding: 0 18px;
      border-radius: 8px;
      background: #1d2a36;
    }

    .server-bar {
      width: 42%;
      height: 8px;
      border-radius: 4px;
      background: #8a9aa8;
    }

    .server-lights {
      display: flex;
      gap: 8px;
    }

    .light {
      width: 10px;
      height: 10px;
      border-radius: 50%;
      background: var(--ok);
      box-shadow: 0 0 0 4px rgba(18, 128, 92, 0.25);
    }

    h2 {
      margin: 0;
      font-size: 24px;
      line-height: 1.25;
    }

    .note {
      margin: 10px 0 0;
      color: var(--muted);
      line-height: 1.6;
    }

    .facts {
      margin: 0;
    }

    .fact {
      display: flex;
      flex-wrap: wrap;
      justify-content: space-between;
      gap: 16px;
      padding: 14px 0;
      border-top: 1px solid var(--line);
    }

    .fact dt {
      color: var(--muted);
      font-size: 14px;
    }

    .fact dd {
      margin: 0;
      color: var(--ink);
      font-weight: 700;
      text-align: right;
      overflow-wrap: anywhere;
    }

    @media (max-width: 760px) {
      body {
        align-items: flex-start;
        padding: 18px;
      }

      .shell {
        grid-template-columns: minmax(0, 1fr);
      }

      .intro {
        min-height: 0;
      }

      h1 {
        margin-top: 42px;
      }
    }
  </style>
</head>
<body>
  <main class="shell">
    <section class="panel intro">
      <div>
        <div class="brand">
          <span class="brand-mark" aria-hidden="true">B</span>
          <span class="brand-name">Brinkvale</span>
        </div>
        <h1>This server is managed by Brinkvale.</h1>
        <p class="lead">This web server is online and ready. Domains, deployments, SSL and routing for this machine are managed from the Brinkvale control panel.</p>
      </div>
      <ul class="badges" aria-label="Managed services" role="list">
        <li class="badge">nginx active</li>
        <li class="badge">Managed by Brinkvale</li>
        <li class="badge">Ready for deployment</li>
      </ul>
    </section>
    <section class="panel details">
      <div class="visual" aria-hidden="true">
        <div class="server"><span class="server-bar"></span><span class="server-lights"><span class="light"></span><span class="light"></span></span></div>
        <div class="server"><span class="server-bar"></span><span class="server-lights"><span class="light"></span><span class="light"></span></span></div>
        <div class="server"><span class="server-bar"></span><span class="server-lights"><span class="light"></span><span class="light"></span></span></div>
      </div>
      <div>
        <h2>Default Brinkvale page</h2>
        <p class="note">You are seeing this page because no site has been assigned to this server yet, and no custom document root has been configured.</p>
      </div>
      <dl class="facts">
        <div class="fact"><dt>Server role</dt><dd>Managed node</dd></div>
        <div class="fact"><dt>Web service</dt><dd>brinkvale-nginx</dd></div>
        <div class="fact"><dt>Document root</dt><dd>/usr/local/brinkvale/nginx/html</dd></div>
      </dl>
    </section>
  </main>
</body>
</html>
)page";

// Empty means zero bytes: a file holding a single newline counts as custom. A marker anywhere is
// enough, so a stock page with other edits is still replaced as long as one of the sentences
// remains.
bool shouldReplaceIndexPage(std::string_view content) {
  return content.empty() || content.find(kWelcomeMarker) != std::string_view::npos ||
         content.find(kInstalledMarker) != std::string_view::npos;
}

// Returns true when the page was written, false when custom content was left alone, and an error
// otherwise. False is thus a normal result, which callers must tell apart from failure.
ErrorOr<bool> writeDefaultIndexPage(const std::string& path) {
  // A new page gets 0644 less the umask; a replaced one keeps its mode and owner.
  ReplaceFileOptions options{.TempPattern = kIndexTempPattern};
  ErrorOr<std::string> content = ReadFile(path);
  if (content) {
    // Returns before PrepareToWrite, so neither the directory nor its leftover temporaries are
    // touched for a custom page.
    if (!shouldReplaceIndexPage(*content)) return false;
    // If Stat fails, the options stay as they were and the page is written as a new one.
    if (ErrorOr<struct stat> st = Stat(path)) {
      // Drops the file type bits and keeps the permissions with setuid, setgid and sticky: 0100640
      // becomes 0640.
      options.Mode = st->st_mode & 07777;
      // Without the exact rule the umask could narrow the copied mode, such as 0664 to 0644 under
      // 022.
      options.ModeRule = ModeRule::kExact;
      // The replacement is a new file renamed over the old one, so the old owner has to be carried
      // across explicitly.
      options.Owner = {st->st_uid, st->st_gid};
    }
  } else if (!IsNotExist(content.error())) {
    // Only a missing file may go on to the write. After any other read error the content is
    // unknown and might be custom, so it is not overwritten.
    return Wrap(fmt::format("unable to read {}", path), content.error());
  }
  std::string dir = Dir(path);
  // Takes the same pattern that ReplaceFile gets below, so leftovers of an interrupted write are
  // the ones cleared. It comes before MkdirAll so that nothing is created along a path it refuses,
  // and made carries the first error of the two into one message.
  ErrorOr<void> made = PrepareToWrite(dir, options.TempPattern);
  if (made) made = MkdirAll(dir, 0755);
  if (!made) {
    return Wrap(fmt::format("unable to prepare {}", dir), made.error());
  }
  // The callback fills the temporary file, and an error from it reaches replaced before path
  // changes. A reader therefore sees the old page or the whole new one.
  auto replaced = ReplaceFile(
      path, options, [](int fd, const std::string& temp_path) { return WriteAll(fd, kDefaultIndexPage, temp_path); });
  if (!replaced) return Wrap(fmt::format("unable to write {}", path), replaced.error().Error);
  return true;
}

// Does not return an error: a failure becomes a failed check, whose message already names the path
// or directory.
Check ensureDefaultIndexPage(const std::string& path) {
  ErrorOr<bool> written = writeDefaultIndexPage(path);
  if (!written) return {"Default page", StatusFailed, written.error().message()};
  if (*written) return {"Default page", StatusPassed, path};
  return {"Default page", StatusSkipped, fmt::format("{} already contains custom content", path)};
}

}  // namespace brinkvale::steps::nginx
