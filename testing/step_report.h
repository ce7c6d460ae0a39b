// The report block of a step, as the install command prints it.
#ifndef BRINKVALE_TESTING_STEP_REPORT_H_
#define BRINKVALE_TESTING_STEP_REPORT_H_

#include <string>

#include "steps/result.h"

namespace brinkvale::test {

// What printStepResult prints for result.
std::string Report(const steps::Result& result);

}  // namespace brinkvale::test

#endif  // BRINKVALE_TESTING_STEP_REPORT_H_
