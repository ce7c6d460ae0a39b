/*
 * Builds the text a test expects from the installer. Functions such as Component and NginxBuilt
 * assemble a step's Result by hand, and cmd::StepReport renders it, so the layout comes from the
 * command's own code while the details are spelled out here. FirstInstallOutput strings reports
 * and announcements into ordered pieces for ExpectInOrder; AllSkippedOutput gives one complete
 * string without gaps.
 */
#include "testing/install_reports.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/process.h"
#include "cmd/report.h"
#include "release/layout.h"
#include "steps/nginx/index_page.h"
#include "steps/order.h"

namespace brinkvale::test {

using steps::Result;
using steps::StatusPassed;
using steps::StatusSkipped;

namespace {

const char kWebDir[] = "/usr/local/brinkvale/web";
const char kRelease[] = "https://releases.brinkvale.io";

// The readiness check on a machine that passes it.
Result SystemReady() {
  // These details are literal, so the expected output only fits a run on amd64 Linux whose network
  // check succeeds through this address.
  return {steps::Title(steps::StepId::kRequirements),
          {{"Linux", StatusPassed, "linux detected"},
           {"Architecture", StatusPassed, "amd64"},
           {"Network", StatusPassed, "reachable via 1.1.1.1:53"}}};
}

std::string Heading() { return "\033[1mInstalling brinkvale components\033[0m\n\n"; }

}  // namespace

// One line per call, in call order. The package list also appears in FirstInstallOutput's
// announcement of apt-get, and the two have to change together.
const char kAptGetCalls[] =
    "apt-get update frontend=noninteractive\n"
    "apt-get install -y build-essential libpcre2-dev zlib1g-dev libssl-dev ca-certificates "
    "frontend=noninteractive\n";

std::string Downloaded(const std::string& url, Build build) {
  return build == Build::kSigned ? url + " (SHA-256 verified against the signed manifest)" : url;
}

Result Component(steps::StepId step, const std::string& check, const std::string& name, const std::string& dir,
                 Build build) {
  // With name "brinkvale-agent" and dir "/usr/local/bin", the first detail reads "brinkvale-agent
  // not found; installing latest" and the last "/usr/local/bin/brinkvale-agent".
  return {steps::Title(step),
          {{check, StatusPassed, fmt::format("{} not found; installing latest", name)},
           {"Download", StatusPassed, Downloaded(kRelease + release::ExecutablePath(name), build)},
           {"Install", StatusPassed, dir + "/" + name}}};
}

// Takes the full path of the executable where Component takes its directory. A skipped step has
// this one check, with no download or install after it.
Result ComponentSkipped(steps::StepId step, const std::string& check, const std::string& name,
                        const std::string& path) {
  return {steps::Title(step),
          {{check, StatusSkipped, fmt::format("{} already installed at {}; skipping", name, path)}}};
}

Result NginxBuilt(Build build) {
  const std::string source_url = kRelease + std::string(release::kNginxSource);
  return {steps::Title(steps::StepId::kNginx),
          {{"Nginx", StatusPassed, fmt::format("{} not found; building custom nginx", kNginxBinary)},
           {"Dependencies", StatusPassed, "installed nginx build dependencies with apt-get"},
           {"Download", StatusPassed, Downloaded(source_url, build)},
           {"Build", StatusPassed, "configure, make, and make install completed"},
           {"Install", StatusPassed, kNginxBinary},
           {"Default page", StatusPassed, steps::nginx::kIndexPath}}};
}

Result NginxAlreadyThere() {
  return {
      steps::Title(steps::StepId::kNginx),
      {{"Nginx", StatusSkipped, fmt::format("brinkvale-nginx already installed at {}; skipping", kNginxBinary)},
       {"Default page", StatusSkipped, fmt::format("{} already contains custom content", steps::nginx::kIndexPath)}}};
}

Result WebInstalled(Build build) {
  return {steps::Title(steps::StepId::kWeb),
          {{"Web", StatusPassed, fmt::format("{} not found; installing latest", kWebDir)},
           {"Download", StatusPassed, Downloaded(kRelease + std::string(release::kWebBundle), build)},
           {"Install", StatusPassed, kWebDir}}};
}

Result WebSkipped() {
  return {steps::Title(steps::StepId::kWeb),
          {{"Web", StatusSkipped, fmt::format("brinkvale web already installed at {}; skipping", kWebDir)}}};
}

std::vector<std::string> FirstInstallOutput(Build build, const CommandOutput& seen) {
  // Left without its closing bracket, which is added with the line break when the piece is pushed
  // below.
  const std::string configure =
      "Running sh [./configure --prefix=/usr/local/brinkvale/nginx"
      " --sbin-path=/usr/local/brinkvale/nginx/sbin/brinkvale-nginx --conf-path=/etc/brinkvale/nginx/nginx.conf"
      " --pid-path=/run/brinkvale-nginx.pid --lock-path=/run/brinkvale-nginx.lock"
      " --http-log-path=/var/log/brinkvale/nginx/access.log --error-log-path=/var/log/brinkvale/nginx/error.log"
      " --with-http_ssl_module --with-http_v2_module --with-http_gzip_static_module --with-pcre";
  std::vector<std::string> pieces = {
      Heading(),
      cmd::StepReport(SystemReady()) + "\n",
      fmt::format("Downloading brinkvale-server from {}{}\n", kRelease, release::ExecutablePath("brinkvale-server")),
      cmd::StepReport(
          Component(steps::StepId::kServer, "Server", "brinkvale-server", "/var/lib/brinkvale/bin", build)) +
          "\n",
      cmd::StepReport(Component(steps::StepId::kNode, "Node", "brinkvale-node", "/var/lib/brinkvale/bin", build)) +
          "\n",
      cmd::StepReport(Component(steps::StepId::kAgent, "Agent", "brinkvale-agent", "/usr/local/bin", build)) + "\n",
      "Running apt-get [update]\n"};
  // Lines the caller wants to see go right after the announcement of their command, because
  // ExpectInOrder searches forward only. Empty lists add nothing.
  pieces.insert(pieces.end(), seen.apt_update.begin(), seen.apt_update.end());
  pieces.push_back("Running apt-get [install -y build-essential libpcre2-dev zlib1g-dev libssl-dev ca-certificates]\n");
  pieces.insert(pieces.end(), seen.apt_install.begin(), seen.apt_install.end());
  pieces.push_back(fmt::format("Downloading brinkvale-nginx source from {}{}\n", kRelease, release::kNginxSource));
  pieces.push_back(configure + "]\n");
  pieces.insert(pieces.end(), seen.configure.begin(), seen.configure.end());
  // CpuCount() is read in the test process, so the piece matches only if the installer saw the
  // same count. DoneLine() has to come last, since ExpectInOrder requires the final piece to end
  // the output.
  for (const std::string& piece : {fmt::format("Running make [-j{}]\n", CpuCount()),
                                   std::string("Running make [install]\n"), cmd::StepReport(NginxBuilt(build)) + "\n",
                                   fmt::format("Downloading brinkvale web from {}{}\n", kRelease, release::kWebBundle),
                                   cmd::StepReport(WebInstalled(build)) + "\n", DoneLine()}) {
    pieces.push_back(piece);
  }
  return pieces;
}

std::string AllSkippedOutput() {
  // Unlike the pieces of a first install this is the exact text, so the reports must stand in the
  // order the command prints them, with nothing between.
  std::string out = Heading() + cmd::StepReport(SystemReady()) + "\n";
  for (const Result& report :
       {ComponentSkipped(steps::StepId::kServer, "Server", "brinkvale-server",
                         "/var/lib/brinkvale/bin/brinkvale-server"),
        ComponentSkipped(steps::StepId::kNode, "Node", "brinkvale-node", "/var/lib/brinkvale/bin/brinkvale-node"),
        ComponentSkipped(steps::StepId::kAgent, "Agent", "brinkvale-agent", "/usr/local/bin/brinkvale-agent"),
        NginxAlreadyThere(), WebSkipped()}) {
    out += cmd::StepReport(report) + "\n";
  }
  return out + "\033[36mAll brinkvale components are already installed. Continue using Brinkvale.\033[0m\n";
}

std::string DoneLine() { return "\033[36mDone.\033[0m\n"; }

// Finds each piece at or after the end of the one before, so pieces cannot overlap and a repeated
// piece needs its own occurrence. For output "a b a" and pieces "a", "a" the matches are at 0 and
// 4, and at ends at 5, the output's size.
void ExpectInOrder(const ProcessResult& run, const std::vector<std::string>& pieces) {
  size_t at = 0;
  for (const std::string& piece : pieces) {
    const size_t found = run.out.find(piece, at);
    // ASSERT_NE returns from this function only; the calling test runs on with the failure
    // recorded.
    ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << piece << Diagnose(run);
    at = found + piece.size();
  }
  // Since find takes the first match, the last piece also must not occur earlier in the remaining
  // output.
  EXPECT_EQ(at, run.out.size()) << Diagnose(run);
}

}  // namespace brinkvale::test
