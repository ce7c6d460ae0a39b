// What only install.cc and its tests use.
#ifndef BRINKVALE_CMD_INSTALL_INTERNAL_H_
#define BRINKVALE_CMD_INSTALL_INTERNAL_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cmd/install.h"

namespace brinkvale::cmd {

// RunInstall with its outside inputs given: the effective user id, the
// lock file, the requirements gate and the component sequence.
ErrorOr<void> RunInstallWith(const Context& ctx, uid_t euid, const std::string& lock_path,
                             const StepRunner& requirements, const std::vector<InstallEntry>& sequence);

}  // namespace brinkvale::cmd

#endif  // BRINKVALE_CMD_INSTALL_INTERNAL_H_
