// What only check.cc and its tests use.
#ifndef BRINKVALE_CMD_CHECK_INTERNAL_H_
#define BRINKVALE_CMD_CHECK_INTERNAL_H_

#include "base/context.h"
#include "base/error.h"
#include "steps/system/requirements.h"

namespace brinkvale::cmd {

// RunCheck with the given step.
ErrorOr<void> RunCheckWith(const Context& ctx, const steps::system::RequirementsStep& step);

}  // namespace brinkvale::cmd

#endif  // BRINKVALE_CMD_CHECK_INTERNAL_H_
