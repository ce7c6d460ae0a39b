// Installing the web server's build dependencies (a C compiler, make and the
// PCRE2, zlib and OpenSSL development files) with the first supported package
// manager found on PATH.
#ifndef BRINKVALE_STEPS_NGINX_DEPENDENCIES_H_
#define BRINKVALE_STEPS_NGINX_DEPENDENCIES_H_

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/process.h"

namespace brinkvale::steps::nginx {

// One package-manager command line.
struct dependencyCommand {
  std::string name;               // program, looked up on PATH
  std::vector<std::string> args;  // passed separately, unchanged
  std::vector<std::string> env;   // extra "NAME=value" entries
};

// The detected package manager; empty and not found when there is none.
struct dependencyInstaller {
  std::string name;
  std::vector<dependencyCommand> commands;
  bool found = false;
};

// An executable file of that name on PATH, reached through an absolute entry.
bool commandExists(const std::string& name);

// The first of apt-get, dnf, yum, microdnf, apk and zypper that exists, with
// its command lines.
dependencyInstaller detectDependencyInstaller();

// Runs the detected manager's commands in order through runner, stopping at
// the first failure. Returns "installed nginx build dependencies with <name>".
ErrorOr<std::string> installBuildDependencies(const Context& ctx, CommandRunner& runner);

}  // namespace brinkvale::steps::nginx

#endif  // BRINKVALE_STEPS_NGINX_DEPENDENCIES_H_
