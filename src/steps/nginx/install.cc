#include "steps/nginx/install.h"

#include <sys/stat.h>

#include <chrono>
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
#include "steps/setting.h"

namespace brinkvale::steps::nginx {
namespace {

constexpr char kBuildDirPattern[] = ".brinkvale-nginx-build-*";
constexpr char kDownloadLabel[] = "Downloading brinkvale-nginx source";

// Where the configure options make make install put things; the step's
// path settings default to these.
struct Layout {
  std::string_view prefix;  // the stock page goes in its html directory (kIndexPath)
  std::string_view binary, config, access_log, error_log;
};
constexpr Layout kLayout{
    .prefix = "/usr/local/brinkvale/nginx",
    .binary = "/usr/local/brinkvale/nginx/sbin/brinkvale-nginx",
    .config = "/etc/brinkvale/nginx/nginx.conf",
    .access_log = "/var/log/brinkvale/nginx/access.log",
    .error_log = "/var/log/brinkvale/nginx/error.log",
};

// The first check: skipped when the executable and its configuration stand
// (step resolved), passed when the web server is to be built, failed when
// either's status cannot be told.
Check FindInstalled(const InstallStep& step) {
  std::expected<bool, Check> present = InstalledAt("Nginx", step.BinaryPath);
  if (!present) return present.error();
  if (!*present) return {"Nginx", StatusPassed, fmt::format("{} not found; building custom nginx", step.BinaryPath)};
  // make install copies the executable first and the configuration near
  // its end: an executable without it is what an install that failed or
  // was cut short part-way leaves (perhaps truncated), so build again.
  std::expected<bool, Check> configured = InstalledAt("Nginx", step.ConfigPath);
  if (!configured) return configured.error();
  if (!*configured) {
    return {"Nginx", StatusPassed,
            fmt::format("{} is incomplete without {}; building custom nginx", step.BinaryPath, step.ConfigPath)};
  }
  return AlreadyInstalled("Nginx", "brinkvale-nginx", step.BinaryPath);
}

// Prepares, installs the dependencies, mirrors the source into a build
// directory removed on return, builds and checks what make install left,
// adding a check for each to result (step resolved); stops at the first
// that failed.
void BuildAndInstall(const Context& ctx, const InstallStep& step, Result& result) {
  auto add = [&](const char* name, const Status& status, std::string details) {
    result.Checks.push_back({name, status, std::move(details)});
  };
  if (auto prepared = step.prepareDirs(); !prepared) {
    add("Prepare", StatusFailed, prepared.error().message());
    return;
  }
  ErrorOr<std::string> dependencies = installBuildDependencies(ctx, *step.Runner);
  if (!dependencies) {
    add("Dependencies", StatusFailed, dependencies.error().message());
    return;
  }
  add("Dependencies", StatusPassed, *dependencies);

  ErrorOr<std::string> build_dir = CreateTempDir(step.BuildParent, kBuildDirPattern);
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
  add("Download", StatusPassed, DownloadDetails(step.SourceURL, step.SignedRelease));

  if (auto built = step.build(ctx, source); !built) {
    add("Build", StatusFailed, built.error().message());
    return;
  }
  add("Build", StatusPassed, "configure, make, and make install completed");
  // make install is the only installer here; trust what stands on disk.
  // Without both, the next run would not count the web server as installed.
  for (const std::string& path : {step.BinaryPath, step.ConfigPath}) {
    if (ErrorOr<struct stat> installed = Stat(path); !installed) {
      add("Install", StatusFailed,
          fmt::format("make install did not install {}: {}", path, installed.error().message()));
      return;
    }
  }
  add("Install", StatusPassed, step.BinaryPath);
}

}  // namespace

InstallStep InstallStep::WithDefaults() const {
  return {
      .SourceURL = OrDefault(SourceURL, release::DefaultURL(release::kNginxSource)),
      .BuildParent = OrDefault(BuildParent, "/usr/local/brinkvale"),
      .BinaryPath = OrDefault(BinaryPath, kLayout.binary),
      .Client = OrDefault(Client, std::chrono::seconds(1200)),
      .SignedRelease = SignedRelease,
      .Runner = OrDefault(Runner, NewCommandRunner),
      .ConfigPath = OrDefault(ConfigPath, kLayout.config),
      .AccessLogPath = OrDefault(AccessLogPath, kLayout.access_log),
      .ErrorLogPath = OrDefault(ErrorLogPath, kLayout.error_log),
      .IndexPath = OrDefault(IndexPath, kIndexPath),
  };
}

InstallStep NewInstallStep(const release::Origin& origin) {
  InstallStep step;
  step.SourceURL = origin.URL(release::kNginxSource);
  step.SignedRelease = origin.SignedRelease;
  return step.WithDefaults();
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
  const InstallStep step = WithDefaults();
  Result result{Title(StepId::kNginx), {FindInstalled(step)}};
  if (result.Checks.back().Status == StatusPassed) BuildAndInstall(ctx, step, result);
  if (result.Checks.back().Status != StatusFailed) result.Checks.push_back(ensureDefaultIndexPage(step.IndexPath));
  return result;
}

ErrorOr<void> InstallStep::prepareDirs() const {
  const InstallStep step = WithDefaults();
  for (const std::string& dir : {step.BuildParent, Dir(step.ConfigPath), Dir(step.AccessLogPath),
                                 Dir(step.ErrorLogPath), Dir(step.BinaryPath)}) {
    ErrorOr<void> made = PrepareToWrite(dir, dir == step.BuildParent ? kBuildDirPattern : "");
    if (made) made = MkdirAll(dir, 0755);
    if (!made) {
      return Wrap(fmt::format("unable to prepare {}", dir), made.error());
    }
  }
  // make install also copies the stock pages into the page's directory.
  const std::string pages = Dir(step.IndexPath);
  if (auto held = CheckRootOwned(pages); !held) return Wrap(fmt::format("unable to prepare {}", pages), held.error());
  return {};
}

ErrorOr<void> InstallStep::download(const Context& ctx, const std::string& destination) const {
  const InstallStep step = WithDefaults();
  download::DownloadDirectoryOptions options{
      .Client = step.Client, .URL = step.SourceURL, .Destination = destination, .Label = kDownloadLabel};
  if (auto mirrored = release::DownloadSigned(ctx, step.SignedRelease.get(), std::move(options)); !mirrored) {
    return Wrap("unable to download custom nginx source", mirrored.error());
  }
  std::string configure = Join(destination, "configure");
  if (::chmod(configure.c_str(), 0755) != 0) {
    return Wrap("unable to make nginx configure script executable", Error::System(errno, "chmod", configure));
  }
  return {};
}

ErrorOr<void> InstallStep::build(const Context& ctx, const std::string& sourceDir) const {
  std::shared_ptr<CommandRunner> run = WithDefaults().Runner;
  std::vector<std::string> configure = {"./configure"};
  std::vector<std::string> options = configureArgs();
  configure.insert(configure.end(), options.begin(), options.end());
  if (auto done = run->Run(ctx, sourceDir, "sh", configure); !done) return done;
  if (auto done = run->Run(ctx, sourceDir, "make", {fmt::format("-j{}", CpuCount())}); !done) {
    return done;
  }
  return run->Run(ctx, sourceDir, "make", {"install"});
}

}  // namespace brinkvale::steps::nginx
