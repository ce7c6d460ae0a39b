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

ErrorOr<void> runCheck(const Context&) { return Fail("check is not wired yet"); }

}  // namespace brinkvale::cmd
