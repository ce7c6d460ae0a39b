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

// Runs the commands of the first of apt-get, dnf, yum, microdnf, apk and
// zypper found on PATH, in order through runner (apt-get: "update", then
// "install -y build-essential libpcre2-dev zlib1g-dev libssl-dev
// ca-certificates", both with DEBIAN_FRONTEND=noninteractive; the others one
// install of gcc, make and the PCRE2, zlib and OpenSSL development packages
// and ca-certificates under their own names), stopping at the first failure.
// Returns "installed nginx build dependencies with <name>". Fails with
// "unable to find a supported package manager; install a C compiler, make,
// PCRE2, zlib, and OpenSSL development headers" when none is on PATH (nothing
// run), or "unable to install nginx build dependencies with <name>: <the
// runner's error>" ("... with apt-get: apt-get failed: exit status 100").
ErrorOr<std::string> installBuildDependencies(const Context& ctx, CommandRunner& runner);

}  // namespace brinkvale::steps::nginx

#endif  // BRINKVALE_STEPS_NGINX_DEPENDENCIES_H_
