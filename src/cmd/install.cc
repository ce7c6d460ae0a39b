#include "cmd/install.h"

#include <unistd.h>

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "base/console.h"
#include "cmd/install_internal.h"
#include "cmd/report.h"
#include "cmd/style.h"
#include "steps/component/members.h"
#include "steps/nginx/install.h"
#include "steps/system/requirements.h"
#include "steps/web/install.h"

namespace brinkvale::cmd {

namespace {

// An entry whose step is built with its defaults when it runs, so every
// step gets a new HTTP client of its own.
template <typename Step>
InstallEntry Entry(Step (*make)(), std::string_view component) {
  return {[make](const Context& ctx) { return make().Run(ctx); },
          fmt::format("Install stopped because {} could not be installed.", component)};
}

// True when every component result is skipped (at least one check, all
// "skipped").
bool allSkipped(const std::vector<steps::Result>& results) {
  return std::ranges::all_of(results, &steps::Result::Skipped);
}

}  // namespace

std::vector<InstallEntry> InstallSequence() {
  return {
      Entry(&steps::server::NewInstallStep, "brinkvale-server"),
      Entry(&steps::node::NewInstallStep, "brinkvale-node"),
      Entry(&steps::agent::NewInstallStep, "brinkvale-agent"),
      Entry(&steps::nginx::NewInstallStep, "brinkvale-nginx"),
      Entry(&steps::web::NewInstallStep, "brinkvale web"),
  };
}

ErrorOr<void> RunInstallWith(const Context& ctx, uid_t euid, const StepRunner& requirements,
                             const std::vector<InstallEntry>& sequence) {
  Writer& out = Stdout();
  out.Print("{}\n\n", bold("Installing brinkvale components"));
  if (euid != 0) return Fail("installer must be run as root or with sudo");

  // Prints the report and, when it failed, the stop line.
  auto report = [&](const steps::Result& result, const std::string& stop_message) -> ErrorOr<void> {
    printStepResult(result);
    out.Write("\n");
    if (auto err = result.Err()) {
      out.Print("{}\n", stop_message);
      return Fail(*err);
    }
    return {};
  };

  if (auto gate = report(requirements(ctx), "Install stopped because system requirements failed."); !gate) {
    return gate;
  }
  std::vector<steps::Result> results;
  for (const InstallEntry& entry : sequence) {
    results.push_back(entry.run(ctx));
    if (auto step = report(results.back(), entry.stop_message); !step) return step;
  }
  out.Print("{}\n", cyan(allSkipped(results) ? "All brinkvale components are already installed. Continue using "
                                               "Brinkvale."
                                             : "Done."));
  return {};
}

ErrorOr<void> RunInstall(const Context& ctx) {
  steps::system::RequirementsStep requirements{steps::system::kDefaultNetworkAddress};
  return RunInstallWith(
      ctx, geteuid(), [&](const Context& c) { return requirements.Run(c); }, InstallSequence());
}

}  // namespace brinkvale::cmd
