#include "steps/nginx/dependencies.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/files.h"

namespace brinkvale::steps::nginx {

// One package-manager command line.
struct dependencyCommand {
  std::string name;               // program, looked up on PATH
  std::vector<std::string> args;  // passed separately, unchanged
  std::vector<std::string> env;   // extra "NAME=value" entries
};

// A package manager and its command lines.
struct DependencyInstaller {
  std::string name;
  std::vector<dependencyCommand> commands;
};

namespace {

// The rows of every manager, in the order of detection.
std::vector<DependencyInstaller> Managers() {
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

// An executable file of that name on PATH, reached through an absolute entry.
bool commandExists(const std::string& name) { return LookPath(name).has_value(); }

// The first of apt-get, dnf, yum, microdnf, apk and zypper that exists, with
// its command lines; nullopt when there is none.
std::optional<DependencyInstaller> detectDependencyInstaller() {
  for (DependencyInstaller& manager : Managers()) {
    if (commandExists(manager.name)) return std::move(manager);
  }
  return std::nullopt;
}

ErrorOr<std::string> installBuildDependencies(const Context& ctx, CommandRunner& runner) {
  std::optional<DependencyInstaller> installer = detectDependencyInstaller();
  if (!installer) {
    return Fail(
        "unable to find a supported package manager; install a C compiler, make, PCRE2, zlib, and "
        "OpenSSL development headers");
  }
  for (const dependencyCommand& command : installer->commands) {
    if (auto done = runner.RunWithEnv(ctx, "", command.env, command.name, command.args); !done) {
      return Wrap(fmt::format("unable to install nginx build dependencies with {}", installer->name), done.error());
    }
  }
  return fmt::format("installed nginx build dependencies with {}", installer->name);
}

}  // namespace brinkvale::steps::nginx
