// The web-server step: builds nginx from source and installs it as
// brinkvale-nginx unless an earlier run completed that install, then makes
// sure the Brinkvale default page is in place. An install counts as complete
// once its mark stands (MarkerPath), which the step puts in place only after
// make install succeeded and left a non-empty executable, a non-empty
// configuration and a non-empty html/ directory. Without it, an install that
// left its pending record ("install-pending" beside the mark) is built again;
// one without either is an earlier version's (see install.cc).
#ifndef BRINKVALE_STEPS_NGINX_INSTALL_H_
#define BRINKVALE_STEPS_NGINX_INSTALL_H_

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/process.h"
#include "network/http/http_client.h"
#include "release/settings.h"
#include "release/signed_release.h"
#include "steps/result.h"

namespace brinkvale::steps::nginx {

// The step's settings. An empty field means its default, so an empty record
// behaves like NewInstallStep(); the step reads each field only through its
// accessor below, which gives that default. Run does not change the record.
struct InstallStep {
  std::string SourceURL;                 // release::DefaultURL(release::kNginxSource)
  std::string BuildParent;               // "/usr/local/brinkvale"
  std::string BinaryPath;                // "/usr/local/brinkvale/nginx/sbin/brinkvale-nginx"
  std::shared_ptr<http::Client> Client;  // a new client, 1200 s timeout
  // What the download is verified against; absent: nothing is verified.
  std::shared_ptr<release::SignedRelease> SignedRelease = nullptr;

  // Seams for tests; the defaults are the real ones.
  std::shared_ptr<CommandRunner> Runner;  // the real runner
  std::string ConfigPath;                 // "/etc/brinkvale/nginx/nginx.conf"
  std::string AccessLogPath;              // "/var/log/brinkvale/nginx/access.log"
  std::string ErrorLogPath;               // "/var/log/brinkvale/nginx/error.log"
  std::string IndexPath;                  // "/usr/local/brinkvale/nginx/html/index.html"
  std::string MarkerPath;                 // "/usr/local/brinkvale/nginx/install-complete"

  // Title(StepId::kNginx); every failure is a failed check.
  Result Run(const Context& ctx) const;

  // Creates the build parent, the configuration and log directories and the
  // executable's directory (0755), each once PrepareToWrite found the way to
  // it root's (clearing stale build directories from the build parent), and
  // checks the way to the index page's directory, which make install fills;
  // stops at the first failure, "unable to prepare <dir>: <cause>".
  ErrorOr<void> prepareDirs() const;
  // Mirrors the source tree into destination (which must not exist) and
  // makes its configure script executable.
  ErrorOr<void> download(const Context& ctx, const std::string& destination) const;
  // configure, make -j<CPUs>, make install in source_dir; the first failing
  // command's error is returned unchanged.
  ErrorOr<void> build(const Context& ctx, const std::string& source_dir) const;

  // Each field, else its default (the comments above); client() and
  // runner() make a new one on each call.
  std::string sourceURL() const;
  std::string buildParent() const;
  std::string binaryPath() const;
  std::shared_ptr<http::Client> client() const;
  std::shared_ptr<CommandRunner> runner() const;
  std::string configPath() const;
  std::string accessLogPath() const;
  std::string errorLogPath() const;
  std::string indexPath() const;
  std::string markerPath() const;
};

// Every field filled with its default, a new 1200 s client included, and the
// source fetched from origin's release::kNginxSource, verified against its signed
// release (by default, release::Origin{}: the build's release server, nothing
// verified).
InstallStep NewInstallStep(const release::Origin& origin = {});

// The eleven fixed configure options, built afresh on each call: the
// default paths of the step (not its settings) and the modules.
std::vector<std::string> configureArgs();

}  // namespace brinkvale::steps::nginx

#endif  // BRINKVALE_STEPS_NGINX_INSTALL_H_
