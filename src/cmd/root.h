// The command tree: root, check and install, with help and version output.
#ifndef BRINKVALE_CMD_ROOT_H_
#define BRINKVALE_CMD_ROOT_H_

namespace brinkvale::cmd {

// Prepares the process boundary (PrepareProcessBoundary), then runs the
// command tree on the process arguments (argv[0] is the program name and is
// not parsed). A failing command's error is printed on standard
// error. Returns the process exit status: 0, or 1 after an error.
int Execute(int argc, char** argv);

}  // namespace brinkvale::cmd

#endif  // BRINKVALE_CMD_ROOT_H_
