#include "steps/nginx/dependencies.h"

#include <fmt/format.h>

#include "base/files.h"

namespace brinkvale::steps::nginx {
namespace {

// The rows of every manager, in the order of detection; not yet found.
std::vector<dependencyInstaller> Managers() {
  auto with = [](std::vector<std::string> head, std::vector<std::string> tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const std::vector<std::string> rpm = {"gcc", "make", "pcre2-devel", "zlib-devel", "openssl-devel", "ca-certificates"};
  // openSUSE's names: the same but for OpenSSL's development files.
  const std::vector<std::string> suse = {
      "gcc", "make", "pcre2-devel", "zlib-devel", "libopenssl-devel", "ca-certificates"};
  const std::vector<std::string> apt_env = {"DEBIAN_FRONTEND=noninteractive"};
  return {
      {"apt-get",
       {{"apt-get", {"update"}, apt_env},
        {"apt-get",
         {"install", "-y", "build-essential", "libpcre2-dev", "zlib1g-dev", "libssl-dev", "ca-certificates"},
         apt_env}}},
      {"dnf", {{"dnf", with({"install", "-y"}, rpm), {}}}},
      {"yum", {{"yum", with({"install", "-y"}, rpm), {}}}},
      {"microdnf", {{"microdnf", with({"install", "-y"}, rpm), {}}}},
      {"apk",
       {{"apk", {"add", "--no-cache", "build-base", "pcre2-dev", "zlib-dev", "openssl-dev", "ca-certificates"}, {}}}},
      {"zypper", {{"zypper", with({"--non-interactive", "install", "-y"}, suse), {}}}},
  };
}

}  // namespace

bool commandExists(const std::string& name) { return LookPath(name).has_value(); }

dependencyInstaller detectDependencyInstaller() {
  for (dependencyInstaller& manager : Managers()) {
    if (commandExists(manager.name)) {
      manager.found = true;
      return std::move(manager);
    }
  }
  return {};
}

ErrorOr<std::string> installBuildDependencies(const Context& ctx, CommandRunner& runner) {
  dependencyInstaller installer = detectDependencyInstaller();
  if (!installer.found) {
    return Fail(
        "unable to find a supported package manager; install a C compiler, make, PCRE2, zlib, and "
        "OpenSSL development headers");
  }
  for (const dependencyCommand& command : installer.commands) {
    if (auto done = runner.RunWithEnv(ctx, "", command.env, command.name, command.args); !done) {
      return Wrap(fmt::format("unable to install nginx build dependencies with {}", installer.name), done.error());
    }
  }
  return fmt::format("installed nginx build dependencies with {}", installer.name);
}

}  // namespace brinkvale::steps::nginx
