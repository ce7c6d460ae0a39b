#include "cmd/check.h"

#include "base/console.h"
#include "cmd/check_internal.h"
#include "cmd/quote.h"
#include "cmd/root.h"

namespace brinkvale::cmd {
namespace {

// Pads on the right to width characters, never cutting; a wide character
// counts as one, like every other.
std::string PadRight(std::string text, size_t width) {
  size_t count = CharacterCount(text);
  if (count < width) text.append(width - count, ' ');
  return text;
}

}  // namespace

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
    out.Print("  {} {} {}\n", PadRight(check.Name, 16), PadRight(formatStatus(check.Status), 8), check.Details);
  }
}

ErrorOr<void> RunCheckWith(const Context& ctx, const steps::system::RequirementsStep& step) {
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

ErrorOr<void> RunCheck(const Context& ctx) {
  return RunCheckWith(ctx, steps::system::RequirementsStep{steps::system::kDefaultNetworkAddress});
}

}  // namespace brinkvale::cmd
