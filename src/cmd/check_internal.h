// What only check.cc and its tests use.
#ifndef BRINKVALE_CMD_CHECK_INTERNAL_H_
#define BRINKVALE_CMD_CHECK_INTERNAL_H_

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "steps/result.h"
#include "steps/system/requirements.h"

namespace brinkvale::cmd {

// The status label: red FAIL, cyan PASS or SKIP, or the text itself.
std::string formatStatus(const steps::Status& status);

// RunCheck with the given step.
ErrorOr<void> RunCheckWith(const Context& ctx, const steps::system::RequirementsStep& step);

}  // namespace brinkvale::cmd

#endif  // BRINKVALE_CMD_CHECK_INTERNAL_H_
