#include "cmd/install.h"

namespace brinkvale::cmd {

ErrorOr<void> runInstall(const Context&) { return Fail("install is not wired yet"); }

}  // namespace brinkvale::cmd
