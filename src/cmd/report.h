// The step report as every command prints it.
#ifndef BRINKVALE_CMD_REPORT_H_
#define BRINKVALE_CMD_REPORT_H_

#include <string>

#include "steps/result.h"

namespace brinkvale::cmd {

// The report of result: the title in bold and one line per check,
// "  <name> <label> <details>", each ending in a newline, the name padded to
// 16 characters and the label to 8 (the styled red FAIL, cyan PASS and SKIP
// are longer, so never padded). A character counts one, wide or not;
// nothing is ever cut.
std::string StepReport(const steps::Result& result);

// Writes StepReport(result) on standard output.
void printStepResult(const steps::Result& result);

}  // namespace brinkvale::cmd

#endif  // BRINKVALE_CMD_REPORT_H_
