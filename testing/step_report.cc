#include "testing/step_report.h"

#include "base/console.h"
#include "cmd/report.h"

namespace brinkvale::testing {

std::string Report(const steps::Result& result) {
  StringWriter out;
  ScopedStdoutRedirect redirect(out);
  cmd::printStepResult(result);
  return out.text();
}

}  // namespace brinkvale::testing
