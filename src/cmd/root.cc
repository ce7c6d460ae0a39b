#include "cmd/root.h"

namespace brinkvale::cmd {

int Execute(int, char**) { return 0; }

}  // namespace brinkvale::cmd
