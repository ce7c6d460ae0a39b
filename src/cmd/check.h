// The check command: is this machine ready for the install?
#ifndef BRINKVALE_CMD_CHECK_H_
#define BRINKVALE_CMD_CHECK_H_

#include "base/context.h"
#include "base/error.h"

namespace brinkvale::cmd {

// The check handler: runs the requirements step against
// steps::system::kDefaultNetworkAddress and prints its report; a failed
// requirement is the returned error.
ErrorOr<void> RunCheck(const Context& ctx);

}  // namespace brinkvale::cmd

#endif  // BRINKVALE_CMD_CHECK_H_
