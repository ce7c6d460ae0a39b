#include "steps/nginx/install.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/files.h"
#include "release/layout.h"
#include "steps/download_details.h"
#include "steps/nginx/dependencies.h"
#include "steps/nginx/index_page.h"
#include "steps/order.h"
#include "steps/presence.h"
#include "steps/root_owned.h"

namespace brinkvale::steps::nginx {
namespace {

constexpr char kBuildDirPattern[] = ".brinkvale-nginx-build-*";
constexpr char kDownloadLabel[] = "Downloading brinkvale-nginx source";
constexpr char kMarkerTempPattern[] = ".brinkvale-install-complete-*";
constexpr std::string_view kMarkerText =
    "brinkvale-nginx: make install completed; the installer counts the web server as installed while this file "
    "stands\n";

// The record of an install of this version under way, beside the mark:
// written before make install, removed once the install is found complete,
// just before the mark is written. Without a mark, an install that left it
// is built again, whatever its files look like; one that did not is an
// earlier version's (see FindInstalled). Its second line says whether make
// install is to copy html/ itself (none stood before it), so that a later
// run removes only an html/ this version's make install left part-copied.
constexpr char kPendingName[] = "install-pending";
constexpr char kPendingTempPattern[] = ".brinkvale-install-pending-*";
constexpr std::string_view kPendingCopiesPages =
    "brinkvale-nginx: make install started; the installer builds the web server again while this file stands\n"
    "html: copied by this make install\n";
constexpr std::string_view kPendingKeepsPages =
    "brinkvale-nginx: make install started; the installer builds the web server again while this file stands\n"
    "html: there before this make install, kept\n";

// Where the configure options make make install put things; the step's
// path settings default to these.
struct Layout {
  std::string_view prefix;  // the stock page goes in its html directory (kIndexPath)
  std::string_view binary, config, access_log, error_log;
  std::string_view marker;  // ours: the install completed
};
constexpr Layout kLayout{
    .prefix = "/usr/local/brinkvale/nginx",
    .binary = "/usr/local/brinkvale/nginx/sbin/brinkvale-nginx",
    .config = "/etc/brinkvale/nginx/nginx.conf",
    .access_log = "/var/log/brinkvale/nginx/access.log",
    .error_log = "/var/log/brinkvale/nginx/error.log",
    .marker = "/usr/local/brinkvale/nginx/install-complete",
};

// A path setting, or its place in the layout when it is empty.
std::string OrLayout(const std::string& setting, std::string_view path) {
  return setting.empty() ? std::string(path) : setting;
}

// A part of what a complete make install leaves that is not there as it
// should be.
struct Lack {
  std::string path;
  std::optional<Error> error;  // its status query's; absent when it is there, but unfit
  std::string_view unfit;      // "empty", "not a regular file", "not a directory"
};

std::string PendingPath(const InstallStep& step) { return Join(Dir(step.markerPath()), kPendingName); }

// The names of the entries in the directory at path, "." and ".." aside.
ErrorOr<std::vector<std::string>> EntryNames(const std::string& path) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), &::closedir);
  if (!dir) return Fail(Error::System(errno, "opendir", path));
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (errno != 0) return Fail(Error::System(errno, "readdir", path));
  return names;
}

// Whether the directory at path holds any entry.
ErrorOr<bool> HoldsEntries(const std::string& path) {
  ErrorOr<std::vector<std::string>> names = EntryNames(path);
  if (!names) return Fail(names.error());
  return !names->empty();
}

// Whether html/ is what a make install cut short while copying the source's
// html/ leaves: no entry but the source's files' names, and not every one of
// them there as a non-empty regular file (nginx's html/ holds files alone).
// A missing html/ is not.
ErrorOr<bool> CopiedInPart(const std::string& html, const std::string& source_html) {
  ErrorOr<std::vector<std::string>> copied = EntryNames(html);
  if (!copied) return IsNotExist(copied.error()) ? ErrorOr<bool>(false) : Fail(copied.error());
  ErrorOr<std::vector<std::string>> wanted = EntryNames(source_html);
  if (!wanted && IsNotExist(wanted.error())) wanted = std::vector<std::string>{};  // make install copies no pages
  if (!wanted) return Fail(wanted.error());
  for (const std::string& name : *copied) {
    if (std::ranges::find(*wanted, name) == wanted->end()) return false;
  }
  return std::ranges::any_of(*wanted, [&](const std::string& name) {
    ErrorOr<struct stat> st = Stat(Join(html, name));
    return !st || !S_ISREG(st->st_mode) || st->st_size == 0;
  });
}

// What make install must have left for the web server to start: the
// executable and the configuration, non-empty files (cp is not atomic: a
// full disk or a kill leaves one empty), and html/, holding the pages the
// stock configuration names (copied last of all).
std::optional<Lack> FindLack(const InstallStep& step) {
  enum class Kind { kFile, kDirectory };
  for (const auto& [path, kind] : {std::pair{step.binaryPath(), Kind::kFile}, std::pair{step.configPath(), Kind::kFile},
                                   std::pair{Dir(step.indexPath()), Kind::kDirectory}}) {
    ErrorOr<struct stat> st = Stat(path);
    if (!st) return Lack{path, st.error(), {}};
    if (kind == Kind::kFile) {
      if (!S_ISREG(st->st_mode)) return Lack{path, std::nullopt, "not a regular file"};
      if (st->st_size == 0) return Lack{path, std::nullopt, "empty"};
      continue;
    }
    if (!S_ISDIR(st->st_mode)) return Lack{path, std::nullopt, "not a directory"};
    ErrorOr<bool> holds = HoldsEntries(path);
    if (!holds) return Lack{path, holds.error(), {}};
    if (!*holds) return Lack{path, std::nullopt, "empty"};
  }
  return std::nullopt;
}

// Puts the mark of a complete install in place (whole, flushed, then its
// directory flushed), after removing the executable make install moved
// aside (only a regular file of that exact name) and the pending record:
// the mark is the last thing a complete install writes. Cut short between
// the record's removal and the mark, the install is taken as an earlier
// version's, which is right: it was found complete.
ErrorOr<void> MarkComplete(const InstallStep& step) {
  const std::string old = step.binaryPath() + ".old";
  struct stat st;
  if (::lstat(old.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(old.c_str()) != 0 && errno != ENOENT) {
    return Wrap(fmt::format("unable to remove {}", old), Error::System(errno, "unlink", old));
  }
  const std::string pending = PendingPath(step);
  if (::unlink(pending.c_str()) != 0 && errno != ENOENT) {
    return Wrap(fmt::format("unable to remove {}", pending), Error::System(errno, "unlink", pending));
  }
  auto marked = ReplaceFile(step.markerPath(), {.TempPattern = kMarkerTempPattern},
                            [](int fd, const std::string& temp) { return WriteAll(fd, kMarkerText, temp); });
  if (!marked) return Wrap(fmt::format("unable to write {}", step.markerPath()), marked.error().Error);
  return {};
}

// Before make install runs: an earlier install's mark goes (removed for
// good, so that this install counts only once it completes), and so does
// what a cut-short install left that make install would keep as it is, as
// it copies the stock configuration only where no file stands and the stock
// pages only where no html/ stands: an empty configuration file, an empty
// html/, and an html/ that the pending record says this version's make
// install was copying and that holds part of source's html/ (CopiedInPart).
// Nothing else with content is removed. Then the pending record is written.
ErrorOr<void> ForgetEarlierInstall(const InstallStep& step, const std::string& source) {
  auto remove = [](const std::string& path, int (*remover)(const char*), const char* op) -> ErrorOr<bool> {
    if (remover(path.c_str()) == 0) return true;
    if (errno == ENOENT) return false;
    return Wrap(fmt::format("unable to remove {}", path), Error::System(errno, op, path));
  };
  ErrorOr<bool> unmarked = remove(step.markerPath(), ::unlink, "unlink");
  if (!unmarked) return Fail(unmarked.error());
  if (*unmarked) {
    if (auto synced = SyncDirectory(Dir(step.markerPath())); !synced) {
      return Wrap(fmt::format("unable to remove {}", step.markerPath()), synced.error());
    }
  }
  ErrorOr<struct stat> config = Stat(step.configPath());
  if (config && S_ISREG(config->st_mode) && config->st_size == 0) {
    if (auto removed = remove(step.configPath(), ::unlink, "unlink"); !removed) return Fail(removed.error());
  }
  const std::string html = Dir(step.indexPath());
  const std::string pending = PendingPath(step);
  ErrorOr<std::string> record = ReadFile(pending);
  if (!record && !IsNotExist(record.error())) return Wrap(fmt::format("unable to read {}", pending), record.error());
  if (record && *record == kPendingCopiesPages) {
    ErrorOr<bool> partial = CopiedInPart(html, Join(source, "html"));
    if (!partial) return Wrap(fmt::format("unable to check {}", html), partial.error());
    ErrorOr<void> removed = *partial ? RemoveAll(html) : ErrorOr<void>{};
    if (!removed) return Wrap(fmt::format("unable to remove {}", html), removed.error());
  }
  if (ErrorOr<bool> holds = HoldsEntries(html); holds && !*holds) {
    if (auto removed = remove(html, ::rmdir, "rmdir"); !removed) return Fail(removed.error());
  }
  ErrorOr<struct stat> pages = Stat(html);
  const std::string_view text = !pages && IsNotExist(pages.error()) ? kPendingCopiesPages : kPendingKeepsPages;
  auto written = ReplaceFile(pending, {.TempPattern = kPendingTempPattern},
                             [&](int fd, const std::string& temp) { return WriteAll(fd, text, temp); });
  if (!written) return Wrap(fmt::format("unable to write {}", pending), written.error().Error);
  return {};
}

// Clears what a run of this step cut short left in the directories it
// keeps temporaries in: the build directory, the mark's and the pending
// record's temporaries and the page's.
void ClearStaleNginxTemporaries(const InstallStep& step) {
  ClearStaleTemporaries(step.buildParent(), kBuildDirPattern);
  ClearStaleTemporaries(Dir(step.markerPath()), kMarkerTempPattern);
  ClearStaleTemporaries(Dir(step.markerPath()), kPendingTempPattern);
  ClearStaleTemporaries(Dir(step.indexPath()), kIndexTempPattern);
}

// What the web server reads as root when it starts, beside its executable:
// its configuration directory, each entry in it (nginx.conf includes them)
// and its document root, held to the executable's rule (InstalledAt), the
// failed check when one is not root's alone. Asked whether or not the web
// server is installed, since make install keeps a configuration it finds.
std::optional<Check> FindUnownedConfiguration(const InstallStep& step) {
  const std::string config_dir = Dir(step.configPath());
  std::vector<std::string> paths = {config_dir};
  if (ErrorOr<std::vector<std::string>> names = EntryNames(config_dir); names) {
    std::sort(names->begin(), names->end());
    for (const std::string& name : *names) paths.push_back(Join(config_dir, name));
  }
  paths.push_back(Dir(step.indexPath()));
  for (const std::string& path : paths) {
    // What cannot be looked at is left to the phase that writes there, which says why.
    if (!Stat(path)) continue;
    if (std::expected<bool, Check> held = InstalledAt("Nginx", path); !held) return held.error();
  }
  return std::nullopt;
}

// The first check: skipped when the web server's install completed (step
// resolved), passed when it is to be built, failed when that cannot be
// told or its configuration is not root's alone (FindUnownedConfiguration).
// Without a mark, an install of this version cut short (its pending
// record stands) is built again; an install from before the mark existed
// counts as complete when it left everything a complete one leaves, and is
// marked then, once.
Check FindInstalled(const InstallStep& step) {
  std::expected<bool, Check> present = InstalledAt("Nginx", step.binaryPath());
  if (!present) return present.error();
  if (std::optional<Check> unowned = FindUnownedConfiguration(step)) return *unowned;
  if (!*present) return {"Nginx", StatusPassed, fmt::format("{} not found; building custom nginx", step.binaryPath())};
  std::expected<bool, Check> marked = InstalledAt("Nginx", step.markerPath());
  if (!marked) return marked.error();
  if (*marked) return AlreadyInstalled("Nginx", "brinkvale-nginx", step.binaryPath());

  // No mark: an install cut short (perhaps with a truncated executable or
  // an empty configuration), or one made before marks.
  std::expected<bool, Check> pending = InstalledAt("Nginx", PendingPath(step));
  if (!pending) return pending.error();
  if (std::optional<Lack> lack = FindLack(step)) {
    if (lack->error && !IsNotExist(*lack->error)) {
      return {"Nginx", StatusFailed, fmt::format("unable to check {}: {}", lack->path, lack->error->message())};
    }
    return {"Nginx", StatusPassed,
            lack->error
                ? fmt::format("{} is incomplete without {}; building custom nginx", step.binaryPath(), lack->path)
                : fmt::format("{} is incomplete: {} is {}; building custom nginx", step.binaryPath(), lack->path,
                              lack->unfit)};
  }
  if (*pending) {
    return {"Nginx", StatusPassed,
            fmt::format("{} is incomplete without {}; building custom nginx", step.binaryPath(), step.markerPath())};
  }
  if (auto marked_now = MarkComplete(step); !marked_now) return {"Nginx", StatusFailed, marked_now.error().message()};
  return AlreadyInstalled("Nginx", "brinkvale-nginx", step.binaryPath());
}

// Prepares, installs the dependencies, mirrors the source into a build
// directory removed on return, builds and checks what make install left,
// adding a check for each to result (step resolved); stops at the first
// that failed.
void BuildAndInstall(const Context& ctx, const InstallStep& step, Result& result) {
  auto add = [&](const char* name, Status status, std::string details) {
    result.Checks.push_back({name, status, std::move(details)});
  };
  if (auto prepared = step.prepareDirs(); !prepared) {
    add("Prepare", StatusFailed, prepared.error().message());
    return;
  }
  ErrorOr<std::string> dependencies = installBuildDependencies(ctx, *step.runner());
  if (!dependencies) {
    add("Dependencies", StatusFailed, dependencies.error().message());
    return;
  }
  add("Dependencies", StatusPassed, *dependencies);

  ErrorOr<std::string> build_dir = CreateTempDir(step.buildParent(), kBuildDirPattern);
  if (!build_dir) {
    add("Build dir", StatusFailed,
        fmt::format("unable to create nginx build directory: {}", build_dir.error().message()));
    return;
  }
  ScopedRemoval remove_build_dir(*build_dir);

  const std::string source = Join(*build_dir, "source");
  if (auto downloaded = step.download(ctx, source); !downloaded) {
    add("Download", StatusFailed, downloaded.error().message());
    return;
  }
  add("Download", StatusPassed, DownloadDetails(step.sourceURL(), step.SignedRelease));

  if (auto forgotten = ForgetEarlierInstall(step, source); !forgotten) {
    add("Build", StatusFailed, forgotten.error().message());
    return;
  }
  if (auto built = step.build(ctx, source); !built) {
    add("Build", StatusFailed, built.error().message());
    return;
  }
  add("Build", StatusPassed, "configure, make, and make install completed");
  // make install is the only installer here; trust what stands on disk.
  if (std::optional<Lack> lack = FindLack(step)) {
    add("Install", StatusFailed,
        lack->error ? fmt::format("make install did not install {}: {}", lack->path, lack->error->message())
                    : fmt::format("make install left {} {}", lack->path, lack->unfit));
    return;
  }
  if (auto marked = MarkComplete(step); !marked) {
    add("Install", StatusFailed, marked.error().message());
    return;
  }
  add("Install", StatusPassed, step.binaryPath());
}

}  // namespace

std::string InstallStep::sourceURL() const {
  return SourceURL.empty() ? release::DefaultURL(release::kNginxSource) : SourceURL;
}
std::string InstallStep::buildParent() const { return BuildParent.empty() ? "/usr/local/brinkvale" : BuildParent; }
std::string InstallStep::binaryPath() const { return OrLayout(BinaryPath, kLayout.binary); }
std::shared_ptr<http::Client> InstallStep::client() const {
  return Client ? Client : http::NewClient(std::chrono::seconds(1200));
}
std::shared_ptr<CommandRunner> InstallStep::runner() const { return Runner ? Runner : NewCommandRunner(); }
std::string InstallStep::configPath() const { return OrLayout(ConfigPath, kLayout.config); }
std::string InstallStep::accessLogPath() const { return OrLayout(AccessLogPath, kLayout.access_log); }
std::string InstallStep::errorLogPath() const { return OrLayout(ErrorLogPath, kLayout.error_log); }
std::string InstallStep::indexPath() const { return OrLayout(IndexPath, kIndexPath); }
std::string InstallStep::markerPath() const { return OrLayout(MarkerPath, kLayout.marker); }

InstallStep NewInstallStep(const release::Origin& origin) {
  InstallStep step;
  step.SourceURL = origin.URL(release::kNginxSource);
  step.SignedRelease = origin.SignedRelease;
  step.BuildParent = step.buildParent();
  step.BinaryPath = step.binaryPath();
  step.Client = step.client();
  step.Runner = step.runner();
  step.ConfigPath = step.configPath();
  step.AccessLogPath = step.accessLogPath();
  step.ErrorLogPath = step.errorLogPath();
  step.IndexPath = step.indexPath();
  step.MarkerPath = step.markerPath();
  return step;
}

std::vector<std::string> configureArgs() {
  return {
      fmt::format("--prefix={}", kLayout.prefix),
      fmt::format("--sbin-path={}", kLayout.binary),
      fmt::format("--conf-path={}", kLayout.config),
      "--pid-path=/run/brinkvale-nginx.pid",
      "--lock-path=/run/brinkvale-nginx.lock",
      fmt::format("--http-log-path={}", kLayout.access_log),
      fmt::format("--error-log-path={}", kLayout.error_log),
      "--with-http_ssl_module",
      "--with-http_v2_module",
      "--with-http_gzip_static_module",
      "--with-pcre",
  };
}

Result InstallStep::Run(const Context& ctx) const {
  ClearStaleNginxTemporaries(*this);
  Result result{Title(StepId::kNginx), {FindInstalled(*this)}};
  if (result.Checks.back().Status == StatusPassed) BuildAndInstall(ctx, *this, result);
  if (result.Checks.back().Status != StatusFailed) result.Checks.push_back(ensureDefaultIndexPage(indexPath()));
  return result;
}

ErrorOr<void> InstallStep::prepareDirs() const {
  const std::string build_parent = buildParent();
  for (const std::string& dir :
       {build_parent, Dir(configPath()), Dir(accessLogPath()), Dir(errorLogPath()), Dir(binaryPath())}) {
    ErrorOr<void> made = PrepareToWrite(dir, dir == build_parent ? kBuildDirPattern : "");
    if (made) made = MkdirAll(dir, 0755);
    if (!made) {
      return Wrap(fmt::format("unable to prepare {}", dir), made.error());
    }
  }
  // make install also copies the stock pages into the page's directory.
  const std::string pages = Dir(indexPath());
  if (auto held = CheckRootOwned(pages); !held) return Wrap(fmt::format("unable to prepare {}", pages), held.error());
  return {};
}

ErrorOr<void> InstallStep::download(const Context& ctx, const std::string& destination) const {
  download::DownloadDirectoryOptions options{
      .Client = client(), .URL = sourceURL(), .Destination = destination, .Label = kDownloadLabel};
  if (auto mirrored = release::DownloadSigned(ctx, SignedRelease.get(), std::move(options)); !mirrored) {
    return Wrap("unable to download custom nginx source", mirrored.error());
  }
  std::string configure = Join(destination, "configure");
  if (::chmod(configure.c_str(), 0755) != 0) {
    return Wrap("unable to make nginx configure script executable", Error::System(errno, "chmod", configure));
  }
  return {};
}

ErrorOr<void> InstallStep::build(const Context& ctx, const std::string& source_dir) const {
  std::shared_ptr<CommandRunner> run = runner();
  std::vector<std::string> configure = {"./configure"};
  std::vector<std::string> options = configureArgs();
  configure.insert(configure.end(), options.begin(), options.end());
  if (auto done = run->Run(ctx, source_dir, "sh", configure); !done) return done;
  if (auto done = run->Run(ctx, source_dir, "make", {fmt::format("-j{}", CpuCount())}); !done) {
    return done;
  }
  return run->Run(ctx, source_dir, "make", {"install"});
}

}  // namespace brinkvale::steps::nginx
