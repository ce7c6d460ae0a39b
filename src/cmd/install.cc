#include "cmd/install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/console.h"
#include "base/file_lock.h"
#include "cmd/install_internal.h"
#include "cmd/report.h"
#include "cmd/style.h"
#include "steps/order.h"

namespace brinkvale::cmd {

namespace {

// Another install holding the lock, said so with its pid; any other
// failure as it is.
Error SayWhoHolds(const LockError& refused) {
  if (!refused.Holder) return refused.Error;
  return Error(fmt::format("another brinkvale-installer install is running (pid {})",
                           *refused.Holder != 0 ? std::to_string(*refused.Holder) : "unknown"));
}

}  // namespace

// True when every component result is skipped (at least one check, all
// "skipped").
bool allSkipped(const std::vector<steps::Result>& results) {
  return std::ranges::all_of(results, &steps::Result::Skipped);
}

std::vector<InstallEntry> InstallSequence(const release::Origin& origin) {
  std::vector<InstallEntry> sequence;
  for (const steps::OrderEntry& entry : steps::kInstallOrder) {
    if (entry.Id == steps::StepId::kRequirements) continue;
    sequence.push_back({[run = entry.Run, origin](const Context& ctx) { return run(ctx, origin); },
                        fmt::format("Install stopped because {} could not be installed.", entry.Component)});
  }
  return sequence;
}

ErrorOr<void> RunInstallWith(const Context& ctx, uid_t euid, const std::string& lock_path,
                             const StepRunner& requirements, const std::vector<InstallEntry>& sequence) {
  Writer& out = Stdout();
  out.Print("{}\n\n", bold("Installing brinkvale components"));
  if (euid != 0) return Fail("installer must be run as root or with sudo");
  // What the install creates (MkdirAll, make install's copies) is never
  // writable by group or others, which the next run's ownership check
  // would refuse; a stricter umask stays as it is.
  const mode_t umask_was = ::umask(022);
  ::umask(umask_was | 022);
  // Two installs at once would download into the same places and build
  // into one prefix: the second one stops before its first step.
  std::expected<FileLock, LockError> lock = LockExclusive(lock_path);
  if (!lock) return Wrap(fmt::format("unable to lock {}", lock_path), SayWhoHolds(lock.error()));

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
    results.push_back(entry.Run(ctx));
    if (auto step = report(results.back(), entry.StopMessage); !step) return step;
  }
  out.Print("{}\n", cyan(allSkipped(results) ? "All brinkvale components are already installed. Continue using "
                                               "Brinkvale."
                                             : "Done."));
  return {};
}

ErrorOr<void> RunInstall(const Context& ctx, const release::Settings& settings) {
  const release::Origin origin = release::NewOrigin(settings);
  return RunInstallWith(
      ctx, geteuid(), kInstallLockPath,
      [&](const Context& c) { return steps::Entry(steps::StepId::kRequirements).Run(c, origin); },
      InstallSequence(origin));
}

}  // namespace brinkvale::cmd
