// The check command and the step report printer shared by every command.
#ifndef BRINKVALE_CMD_CHECK_H_
#define BRINKVALE_CMD_CHECK_H_

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "steps/result.h"

namespace brinkvale::cmd {

// Prints the title in bold and one line per check on standard output.
void printStepResult(const steps::Result& result);

// The check handler: runs the requirements step against
// steps::system::kDefaultNetworkAddress and prints its report; a failed
// requirement is the returned error.
ErrorOr<void> RunCheck(const Context& ctx);

}  // namespace brinkvale::cmd

#endif  // BRINKVALE_CMD_CHECK_H_
