// The command tree: root, check and install, with help and version output.
#ifndef BRINKVALE_CMD_ROOT_H_
#define BRINKVALE_CMD_ROOT_H_

namespace brinkvale::cmd {

// Runs the command tree on the process arguments; prints a failing
// command's error on standard error. Returns the process exit status.
int Execute(int argc, char** argv);

}  // namespace brinkvale::cmd

#endif  // BRINKVALE_CMD_ROOT_H_
