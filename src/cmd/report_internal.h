// What only report.cc and its tests use.
#ifndef BRINKVALE_CMD_REPORT_INTERNAL_H_
#define BRINKVALE_CMD_REPORT_INTERNAL_H_

#include <string>

#include "steps/result.h"

namespace brinkvale::cmd {

// The status label: red FAIL, cyan PASS or SKIP, or the text itself.
std::string formatStatus(const steps::Status& status);

}  // namespace brinkvale::cmd

#endif  // BRINKVALE_CMD_REPORT_INTERNAL_H_
