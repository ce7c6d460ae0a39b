#include "testing/install_reports.h"

#include <fmt/format.h>

#include "steps/nginx/index_page.h"
#include "steps/nginx/install.h"

namespace brinkvale::testing {

using steps::Result;
using steps::StatusPassed;
using steps::StatusSkipped;

namespace {

const char kBinary[] = "/usr/local/brinkvale/nginx/sbin/brinkvale-nginx";
const char kWebDir[] = "/usr/local/brinkvale/web";

}  // namespace

std::string Downloaded(const std::string& url, Build build) {
  return build == Build::kSigned ? url + " (SHA-256 verified against the signed manifest)" : url;
}

Result Component(int number, const std::string& check, const std::string& name, const std::string& dir, Build build) {
  return {fmt::format("Step {}: {} install", number, name),
          {{check, StatusPassed, fmt::format("{} not found; installing latest", name)},
           {"Download", StatusPassed, Downloaded("https://releases.brinkvale.io/releases/bin/" + name, build)},
           {"Install", StatusPassed, dir + "/" + name}}};
}

Result ComponentSkipped(int number, const std::string& check, const std::string& name, const std::string& path) {
  return {fmt::format("Step {}: {} install", number, name),
          {{check, StatusSkipped, fmt::format("{} already installed at {}; skipping", name, path)}}};
}

Result NginxBuilt(Build build) {
  const std::string source_url = std::string("https://releases.brinkvale.io") + steps::nginx::kSourcePath;
  return {"Step 5: brinkvale-nginx install",
          {{"Nginx", StatusPassed, fmt::format("{} not found; building custom nginx", kBinary)},
           {"Dependencies", StatusPassed, "installed nginx build dependencies with apt-get"},
           {"Download", StatusPassed, Downloaded(source_url, build)},
           {"Build", StatusPassed, "configure, make, and make install completed"},
           {"Install", StatusPassed, kBinary},
           {"Default page", StatusPassed, steps::nginx::kIndexPath}}};
}

Result NginxAlreadyThere() {
  return {
      "Step 5: brinkvale-nginx install",
      {{"Nginx", StatusSkipped, fmt::format("brinkvale-nginx already installed at {}; skipping", kBinary)},
       {"Default page", StatusSkipped, fmt::format("{} already contains custom content", steps::nginx::kIndexPath)}}};
}

Result WebInstalled(Build build) {
  return {"Step 6: brinkvale web install",
          {{"Web", StatusPassed, fmt::format("{} not found; installing latest", kWebDir)},
           {"Download", StatusPassed, Downloaded("https://releases.brinkvale.io/releases/web/", build)},
           {"Install", StatusPassed, kWebDir}}};
}

Result WebSkipped() {
  return {"Step 6: brinkvale web install",
          {{"Web", StatusSkipped, fmt::format("brinkvale web already installed at {}; skipping", kWebDir)}}};
}

}  // namespace brinkvale::testing
