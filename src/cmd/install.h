// The install command: root test, requirements gate, the component steps in
// order, and the closing line.
#ifndef BRINKVALE_CMD_INSTALL_H_
#define BRINKVALE_CMD_INSTALL_H_

#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "release/settings.h"
#include "steps/result.h"

namespace brinkvale::cmd {

// Runs one step with the command's context and returns its report.
using StepRunner = std::function<steps::Result(const Context&)>;

// One component of the install sequence and the line printed when its
// report fails.
struct InstallEntry {
  StepRunner Run;
  std::string StopMessage;
};

// The component steps: each row of steps::kInstallOrder after the
// requirements, in its order, downloading from origin, built with its
// defaults when it runs, and stopping with "Install stopped because
// <component> could not be installed.".
std::vector<InstallEntry> InstallSequence(const release::Origin& origin);

// One install at a time on a machine: each holds an exclusive lock on this
// file (LockExclusive) from the root test to its end.
inline constexpr char kInstallLockPath[] = "/run/brinkvale-installer.lock";

// The install command, downloading from a new origin made of settings (one
// per run). Prints on standard output, in bold, "Installing
// brinkvale components" and a blank line; then, run as root, the report of
// the requirements step (against steps::system::kDefaultNetworkAddress) and
// of each step of InstallSequence in turn, each followed by a blank line;
// and last, in cyan, "All brinkvale components are already installed.
// Continue using Brinkvale." when every step's checks were all skipped, else
// "Done.". Run as root, it first adds 022 to the process's umask (a
// stricter one is kept): what it creates is never writable by group or
// others, which a later run's ownership check would refuse. Returns,
// without printing it, the error:
//   "installer must be run as root or with sudo" when not run as root (no
//   step runs);
//   "unable to lock /run/brinkvale-installer.lock: another
//   brinkvale-installer install is running (pid N)" ("(pid unknown)" when
//   the lock file names none) when another install holds the lock, and
//   "unable to lock /run/brinkvale-installer.lock: <cause>" when it cannot
//   be taken (no step runs);
//   "<requirements title> failed" ("Step 1: system requirements failed")
//   when a requirement failed, after its report and the line "Install
//   stopped because system requirements failed.";
//   "<step title> failed" when a step failed, after its report and its stop
//   line (later steps do not run).
ErrorOr<void> RunInstall(const Context& ctx, const release::Settings& settings);

}  // namespace brinkvale::cmd

#endif  // BRINKVALE_CMD_INSTALL_H_
