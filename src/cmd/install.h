// The install command: root test, requirements gate, the component steps in
// order, and the closing line.
#ifndef BRINKVALE_CMD_INSTALL_H_
#define BRINKVALE_CMD_INSTALL_H_

#include "base/context.h"
#include "base/error.h"

namespace brinkvale::cmd {

// The install handler.
ErrorOr<void> runInstall(const Context& ctx);

}  // namespace brinkvale::cmd

#endif  // BRINKVALE_CMD_INSTALL_H_
