#include "cmd/report.h"

#include <iterator>

#include <fmt/format.h>

#include "base/console.h"
#include "base/utf8.h"
#include "cmd/style.h"

namespace brinkvale::cmd {
namespace {

// Pads on the right to width characters, never cutting; a wide character
// counts as one, like every other.
std::string PadRight(std::string text, size_t width) {
  size_t count = utf8::CharacterCount(text);
  if (count < width) text.append(width - count, ' ');
  return text;
}

}  // namespace

// The status label: red FAIL, cyan PASS or cyan SKIP.
std::string formatStatus(steps::Status status) {
  if (status == steps::StatusFailed) return red("FAIL");
  return cyan(status == steps::StatusPassed ? "PASS" : "SKIP");
}

std::string StepReport(const steps::Result& result) {
  std::string report = fmt::format("{}\n", bold(result.Title));
  for (const steps::Check& check : result.Checks) {
    fmt::format_to(std::back_inserter(report), "  {} {} {}\n", PadRight(check.Name, 16),
                   PadRight(formatStatus(check.Status), 8), check.Details);
  }
  return report;
}

void printStepResult(const steps::Result& result) { Stdout().Write(StepReport(result)); }

}  // namespace brinkvale::cmd
