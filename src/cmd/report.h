// The step report as every command prints it.
#ifndef BRINKVALE_CMD_REPORT_H_
#define BRINKVALE_CMD_REPORT_H_

#include "steps/result.h"

namespace brinkvale::cmd {

// Prints the title in bold and one line per check on standard output:
// "  <name> <label> <details>", the name padded to 16 characters and the
// label to 8 (the styled red FAIL, cyan PASS and SKIP are longer, so never
// padded; any other status is its text). A character counts one, wide or
// not; nothing is ever cut.
void printStepResult(const steps::Result& result);

}  // namespace brinkvale::cmd

#endif  // BRINKVALE_CMD_REPORT_H_
