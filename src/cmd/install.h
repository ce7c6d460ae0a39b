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
  StepRunner run;
  std::string stop_message;
};

// The component steps, in the order steps::kInstallOrder gives, each
// downloading from origin.
std::vector<InstallEntry> InstallSequence(const release::Origin& origin);

// The install handler: the requirements gate, then InstallSequence over a
// new origin made of settings (one per run).
ErrorOr<void> RunInstall(const Context& ctx, const release::Settings& settings);

}  // namespace brinkvale::cmd

#endif  // BRINKVALE_CMD_INSTALL_H_
