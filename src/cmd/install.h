// The install command: root test, requirements gate, the component steps in
// order, and the closing line.
#ifndef BRINKVALE_CMD_INSTALL_H_
#define BRINKVALE_CMD_INSTALL_H_

#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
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

// The component steps, in the order they run.
std::vector<InstallEntry> InstallSequence();

// The install handler.
ErrorOr<void> RunInstall(const Context& ctx);

}  // namespace brinkvale::cmd

#endif  // BRINKVALE_CMD_INSTALL_H_
