/*
 * Hands the result to cmd::StepReport, so tests compare the command's own text.
 */
#include "testing/step_report.h"

#include "cmd/report.h"

namespace brinkvale::test {

std::string Report(const steps::Result& result) { return cmd::StepReport(result); }

}  // namespace brinkvale::test
