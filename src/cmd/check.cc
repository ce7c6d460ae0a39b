/*
 * Prints a heading, the report of the requirements step and a closing line that depends on its
 * result. The step is a parameter, so the same path runs against another network address.
 */
#include "cmd/check.h"

#include "base/console.h"
#include "cmd/check_internal.h"
#include "cmd/report.h"
#include "cmd/style.h"

namespace brinkvale::cmd {

ErrorOr<void> RunCheckWith(const Context& ctx, const steps::system::RequirementsStep& step) {
  Writer& out = Stdout();
  out.Print("{}\n\n", bold("Checking brinkvale installer environment"));
  steps::Result result = step.Run(ctx);
  printStepResult(result);
  out.Write("\n");
  if (auto err = result.Err()) {
    out.Write("Fix the failed requirement before running install.\n");
    // The step's own error goes to the caller; only the advice is printed here.
    return Fail(*err);
  }
  out.Print("{}\n", cyan("Ready for installer steps."));
  return {};
}

ErrorOr<void> RunCheck(const Context& ctx) {
  return RunCheckWith(ctx, steps::system::RequirementsStep{steps::system::kDefaultNetworkAddress});
}

}  // namespace brinkvale::cmd
