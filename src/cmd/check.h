// The check command and the step report printer shared by every command.
#ifndef BRINKVALE_CMD_CHECK_H_
#define BRINKVALE_CMD_CHECK_H_

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "steps/result.h"
#include "steps/system/requirements.h"

namespace brinkvale::cmd {

// The status label: red FAIL, cyan PASS or SKIP, or the text itself.
std::string formatStatus(const steps::Status& status);
// Prints the title in bold and one line per check on standard output.
void printStepResult(const steps::Result& result);

// The check handler: runs the requirements step against
// steps::system::kDefaultNetworkAddress and prints its report; a failed
// requirement is the returned error.
ErrorOr<void> runCheck(const Context& ctx);
// The same with the given step; for tests.
ErrorOr<void> runCheckWith(const Context& ctx, const steps::system::RequirementsStep& step);

}  // namespace brinkvale::cmd

#endif  // BRINKVALE_CMD_CHECK_H_
