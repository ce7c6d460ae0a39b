#include "cmd/check.h"

#include "base/console.h"
#include "cmd/root.h"

namespace brinkvale::cmd {

std::string formatStatus(const steps::Status& status) {
  if (status == steps::StatusFailed) return "\033[31mFAIL\033[0m";
  if (status == steps::StatusPassed) return cyan("PASS");
  if (status == steps::StatusSkipped) return cyan("SKIP");
  return status.text();
}

void printStepResult(const steps::Result& result) {
  Writer& out = Stdout();
  out.Print("{}\n", bold(result.Title));
  for (const steps::Check& check : result.Checks) {
    out.Print("  {:<16} {:<8} {}\n", check.Name, formatStatus(check.Status), check.Details);
  }
}

ErrorOr<void> runCheckWith(const Context& ctx, const steps::system::RequirementsStep& step) {
  Writer& out = Stdout();
  out.Print("{}\n\n", bold("Checking brinkvale installer environment"));
  steps::Result result = step.Run(ctx);
  printStepResult(result);
  out.Write("\n");
  if (auto err = result.Err()) {
    out.Write("Fix the failed requirement before running install.\n");
    return Fail(*err);
  }
  out.Print("{}\n", cyan("Ready for installer steps."));
  return {};
}

ErrorOr<void> runCheck(const Context& ctx) {
  return runCheckWith(ctx, steps::system::RequirementsStep{"1.1.1.1:53"});
}

}  // namespace brinkvale::cmd
