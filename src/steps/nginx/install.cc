#include "steps/nginx/install.h"

#include <sys/stat.h>

#include <chrono>

#include <fmt/format.h>

#include "base/files.h"
#include "network/download/release.h"
#include "steps/nginx/dependencies.h"
#include "steps/nginx/index_page.h"
#include "steps/presence.h"
#include "steps/setting.h"

namespace brinkvale::steps::nginx {
namespace {

constexpr char kTitle[] = "Step 5: brinkvale-nginx install";
constexpr char kBuildParent[] = "/usr/local/brinkvale";
// make install's prefix: the executable goes below it, and the stock page
// (kIndexPath) in its html directory.
constexpr char kPrefix[] = "/usr/local/brinkvale/nginx";
constexpr char kBinaryPath[] = "/usr/local/brinkvale/nginx/sbin/brinkvale-nginx";
constexpr char kConfigPath[] = "/etc/brinkvale/nginx/nginx.conf";
constexpr char kAccessLogPath[] = "/var/log/brinkvale/nginx/access.log";
constexpr char kErrorLogPath[] = "/var/log/brinkvale/nginx/error.log";
constexpr char kBuildDirPattern[] = ".brinkvale-nginx-build-*";
constexpr char kDownloadLabel[] = "Downloading brinkvale-nginx source";
constexpr std::chrono::seconds kClientTimeout(1200);

std::shared_ptr<http::Client> NewClient() { return http::NewClient(kClientTimeout); }

}  // namespace

std::string InstallStep::sourceURL() const { return OrDefault(SourceURL, download::ReleaseURL(kSourcePath)); }
std::string InstallStep::buildParent() const { return OrDefault(BuildParent, kBuildParent); }
std::string InstallStep::binaryPath() const { return OrDefault(BinaryPath, kBinaryPath); }
std::shared_ptr<http::Client> InstallStep::client() const { return OrDefault(Client, NewClient); }
std::shared_ptr<download::SignedRelease> InstallStep::release() const { return ReleaseOrDefault(Release); }
std::shared_ptr<CommandRunner> InstallStep::runner() const { return OrDefault(Runner, NewCommandRunner); }
std::string InstallStep::configPath() const { return OrDefault(ConfigPath, kConfigPath); }
std::string InstallStep::accessLogPath() const { return OrDefault(AccessLogPath, kAccessLogPath); }
std::string InstallStep::errorLogPath() const { return OrDefault(ErrorLogPath, kErrorLogPath); }
std::string InstallStep::indexPath() const { return OrDefault(IndexPath, kIndexPath); }

// Each default is stated once, in its accessor.
InstallStep NewInstallStep() {
  const InstallStep empty;
  InstallStep step;
  step.SourceURL = empty.sourceURL();
  step.BuildParent = empty.buildParent();
  step.BinaryPath = empty.binaryPath();
  step.Client = empty.client();
  step.Release = empty.release();
  return step;
}

std::vector<std::string> configureArgs() {
  return {
      fmt::format("--prefix={}", kPrefix),
      fmt::format("--sbin-path={}", kBinaryPath),
      fmt::format("--conf-path={}", kConfigPath),
      "--pid-path=/run/brinkvale-nginx.pid",
      "--lock-path=/run/brinkvale-nginx.lock",
      fmt::format("--http-log-path={}", kAccessLogPath),
      fmt::format("--error-log-path={}", kErrorLogPath),
      "--with-http_ssl_module",
      "--with-http_v2_module",
      "--with-http_gzip_static_module",
      "--with-pcre",
  };
}

ErrorOr<void> InstallStep::prepareDirs() const {
  for (const std::string& dir :
       {buildParent(), Dir(configPath()), Dir(accessLogPath()), Dir(errorLogPath()), Dir(binaryPath())}) {
    if (auto made = MkdirAll(dir, 0755); !made) {
      return Wrap(fmt::format("unable to prepare {}", dir), made.error());
    }
  }
  return {};
}

ErrorOr<void> InstallStep::download(const Context& ctx, const std::string& destination) const {
  constexpr std::string_view kError = "unable to download custom nginx source";
  download::DownloadDirectoryOptions options{client(), sourceURL(), destination, kDownloadLabel};
  if (std::shared_ptr<download::SignedRelease> signed_release = release()) {
    ErrorOr<download::ExpectedTree> expected = signed_release->Tree(ctx, *options.Client, options.URL);
    if (!expected) return Wrap(kError, expected.error());
    options.Expected = *std::move(expected);
  }
  ErrorOr<void> mirrored =
      Mirror ? Mirror(ctx, std::move(options)) : download::DownloadDirectory(ctx, std::move(options));
  if (!mirrored) return Wrap(kError, mirrored.error());
  std::string configure = Join(destination, "configure");
  if (::chmod(configure.c_str(), 0755) != 0) {
    return Wrap("unable to make nginx configure script executable", Error::System(errno, "chmod", configure));
  }
  return {};
}

ErrorOr<void> InstallStep::build(const Context& ctx, const std::string& sourceDir) const {
  std::shared_ptr<CommandRunner> run = runner();
  std::vector<std::string> configure = {"./configure"};
  std::vector<std::string> options = configureArgs();
  configure.insert(configure.end(), options.begin(), options.end());
  if (auto done = run->Run(ctx, sourceDir, "sh", configure); !done) return done;
  if (auto done = run->Run(ctx, sourceDir, "make", {fmt::format("-j{}", CpuCount())}); !done) {
    return done;
  }
  return run->Run(ctx, sourceDir, "make", {"install"});
}

Result InstallStep::Run(const Context& ctx) const {
  Result result{kTitle, {}};
  auto add = [&](const char* name, const Status& status, std::string details) {
    result.Checks.push_back({name, status, std::move(details)});
  };
  const std::string binary = binaryPath();
  const std::string config = configPath();

  std::expected<bool, Check> present = InstalledAt("Nginx", binary);
  if (!present) {
    result.Checks.push_back(present.error());
    return result;
  }
  if (*present) {
    // make install copies the executable first and the configuration near
    // its end: an executable without it is what an install that failed or
    // was cut short part-way leaves (perhaps truncated), so build again.
    std::expected<bool, Check> configured = InstalledAt("Nginx", config);
    if (!configured) {
      result.Checks.push_back(configured.error());
      return result;
    }
    if (*configured) {
      result.Checks.push_back(AlreadyInstalled("Nginx", "brinkvale-nginx", binary));
      result.Checks.push_back(ensureDefaultIndexPage(indexPath()));
      return result;
    }
    add("Nginx", StatusPassed, fmt::format("{} is incomplete without {}; building custom nginx", binary, config));
  } else {
    add("Nginx", StatusPassed, fmt::format("{} not found; building custom nginx", binary));
  }

  if (auto prepared = prepareDirs(); !prepared) {
    add("Prepare", StatusFailed, prepared.error().message());
    return result;
  }
  ErrorOr<std::string> dependencies = installBuildDependencies(ctx, *runner());
  if (!dependencies) {
    add("Dependencies", StatusFailed, dependencies.error().message());
    return result;
  }
  add("Dependencies", StatusPassed, *dependencies);

  ErrorOr<std::string> build_dir = CreateTempDir(buildParent(), kBuildDirPattern);
  if (!build_dir) {
    add("Build dir", StatusFailed,
        fmt::format("unable to create nginx build directory: {}", build_dir.error().message()));
    return result;
  }
  ScopedRemoval remove_build_dir(*build_dir);

  const std::string source = Join(*build_dir, "source");
  if (auto downloaded = download(ctx, source); !downloaded) {
    add("Download", StatusFailed, downloaded.error().message());
    return result;
  }
  add("Download", StatusPassed, DownloadDetails(sourceURL(), release()));

  if (auto built = build(ctx, source); !built) {
    add("Build", StatusFailed, built.error().message());
    return result;
  }
  add("Build", StatusPassed, "configure, make, and make install completed");
  // make install is the only installer here; trust what stands on disk.
  // Without both, the next run would not count the web server as installed.
  for (const std::string& path : {binary, config}) {
    if (ErrorOr<struct stat> installed = Stat(path); !installed) {
      add("Install", StatusFailed,
          fmt::format("make install did not install {}: {}", path, installed.error().message()));
      return result;
    }
  }
  add("Install", StatusPassed, binary);
  result.Checks.push_back(ensureDefaultIndexPage(indexPath()));
  return result;
}

}  // namespace brinkvale::steps::nginx
