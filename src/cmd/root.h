// The command tree: root, check and install, with help and version output.
#ifndef BRINKVALE_CMD_ROOT_H_
#define BRINKVALE_CMD_ROOT_H_

#include "release/settings.h"

namespace brinkvale::cmd {

// Prepares the process boundary (PrepareProcessBoundary), then runs the
// command tree on the process arguments (argv[0] is the program name and is
// not parsed), install downloading as settings, the build's, say. A failing
// command's error is printed on standard error. Returns the process exit
// status: 0, or 1 after an error.
int Execute(int argc, char** argv, const release::Settings& settings);

}  // namespace brinkvale::cmd

#endif  // BRINKVALE_CMD_ROOT_H_
