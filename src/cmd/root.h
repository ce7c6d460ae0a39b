// The command tree: root, check and install, with help and version output,
// and the console styling every command uses.
#ifndef BRINKVALE_CMD_ROOT_H_
#define BRINKVALE_CMD_ROOT_H_

#include <string>
#include <string_view>

#include "release/settings.h"

namespace brinkvale::cmd {

// Prepares the process boundary (PrepareProcessBoundary), then runs the
// command tree on the process arguments (argv[0] is the program name and is
// not parsed), install downloading as settings, the build's, say. A failing
// command's error is printed on standard error. Returns the process exit
// status: 0, or 1 after an error.
int Execute(int argc, char** argv, const release::Settings& settings);

// ANSI select-graphic-rendition styling, always emitted.
std::string bold(std::string_view text);
std::string cyan(std::string_view text);
std::string dim(std::string_view text);

}  // namespace brinkvale::cmd

#endif  // BRINKVALE_CMD_ROOT_H_
