// Installing the web server's build dependencies (a C compiler, make and the
// PCRE2, zlib and OpenSSL development files) with the first supported package
// manager found on PATH.
#ifndef BRINKVALE_STEPS_NGINX_DEPENDENCIES_H_
#define BRINKVALE_STEPS_NGINX_DEPENDENCIES_H_

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/process.h"

namespace brinkvale::steps::nginx {

// Runs the detected manager's commands in order through runner, stopping at
// the first failure. Returns "installed nginx build dependencies with <name>".
ErrorOr<std::string> installBuildDependencies(const Context& ctx, CommandRunner& runner);

}  // namespace brinkvale::steps::nginx

#endif  // BRINKVALE_STEPS_NGINX_DEPENDENCIES_H_
