/*
 * Generates two bash scripts for each run and starts them under unshare. The setup script mounts
 * the overlays and prepares files and services; the run script executes it, then hands over to the
 * command. Afterwards Written and WrittenPaths translate between host paths and the overlays'
 * upper layers in dir(). Both sides take the roots and layer names from the same shell file, so
 * the paths looked up here agree with what was mounted.
 */
#include "testing/sandbox.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <utility>

#include "base/files.h"
#include "testing/tree.h"

namespace brinkvale::test {
namespace {

namespace fs = std::filesystem;

const std::string kShape = BRINKVALE_SOURCE_DIR "/testing/sandbox.sh";

using Layers = std::vector<std::pair<std::string, std::string>>;

// Each overlaid root with its layer's name, as testing/sandbox.sh has them:
// its sandbox_roots, then extra_roots.
Layers ListLayers(const std::vector<std::string>& extra_roots) {
  // The "-" becomes $0 and the shape file $1. After the shift, "$@" holds just the extra roots,
  // which are listed behind the file's own.
  std::vector<std::string> argv = {"bash", "-c",
                                   "source \"$1\" && shift && for root in \"${sandbox_roots[@]}\" \"$@\"; do "
                                   "echo \"$root $(sandbox_layer \"$root\")\"; done",
                                   "-", kShape};
  argv.insert(argv.end(), extra_roots.begin(), extra_roots.end());
  ProcessResult listed = RunProcess(argv);
  Layers layers;
  std::istringstream lines(listed.out);
  // Fields are split at white space, so a root or layer name must not contain any.
  for (std::string root, layer; lines >> root >> layer;) layers.emplace_back(root, layer);
  if (listed.status != 0 || layers.empty()) ADD_FAILURE() << "no roots in " << kShape << ": " << Diagnose(listed);
  return layers;
}

const Layers& SandboxLayers() {
  // Bash is run once for the process, on first use, and later calls share the result.
  static const Layers kLayers = ListLayers({});
  return kLayers;
}

// Mounts and services, run with errexit; any failure stops the sandbox
// before the command.
std::string SetupScript(const std::string& dir, const SandboxRun& run) {
  // The order matters: the overlays come first, because one mounted over /etc later would hide a
  // file already bound inside it. The caller's setup comes last and sees everything in place.
  std::string script = "set -euo pipefail\nip link set lo up\n";
  script += fmt::format("source {}\nsandbox_overlay {}\n", ShellQuote(kShape), ShellQuote(dir));
  // A copy of the host's file with the extra text at its end, bound over it.
  auto bind_extended = [&](const std::string& target, const std::string& name, const std::string& extra) {
    // The newline keeps the extra text off the host file's last line when that lacks one. An
    // unreadable host file counts as empty.
    WriteText(dir + "/" + name, ReadFile(target).value_or("") + "\n" + extra);
    script += fmt::format("mount --bind {} {}\n", ShellQuote(dir + "/" + name), ShellQuote(target));
  };
  if (!run.hosts.empty()) bind_extended("/etc/hosts", "hosts", run.hosts);
  if (!run.extra_ca.empty()) {
    bind_extended(run.ca_bundle_path, "ca-bundle.crt", ReadFile(run.extra_ca).value_or(""));
  }
  if (run.resolver) script += "sandbox_resolver\n";
  script += run.setup + "\n";
  return script;
}

// Setup runs in a bash of its own, so its errexit and variables do not reach the command, while
// its mounts remain because both share the namespace. The command is the last thing run, so its
// status becomes the script's.
std::string RunScript(const std::string& dir, const SandboxRun& run) {
  std::string script = "set -uo pipefail\n";
  script += fmt::format(
      "if ! bash {} >{} 2>&1 </dev/null; then\n"
      "  echo 'sandbox: setup failed' >&2; cat {} >&2; exit 125\n"
      "fi\n",
      ShellQuote(dir + "/setup.sh"), ShellQuote(dir + "/setup.log"), ShellQuote(dir + "/setup.log"));
  script += "cd /\n";
  if (run.user == User::kNobody) {
    script += "exec setpriv --reuid=65534 --regid=65534 --clear-groups -- \"$@\"\n";
  } else {
    script += "\"$@\"\n";
  }
  return script;
}

}  // namespace

const std::vector<std::string>& Sandbox::Roots() {
  static const std::vector<std::string> kRoots = [] {
    std::vector<std::string> out;
    for (const auto& [root, layer] : SandboxLayers()) out.push_back(root);
    return out;
  }();
  return kRoots;
}

std::string WrittenBelow(const std::string& dir, std::string_view host_path,
                         const std::vector<std::string>& extra_roots) {
  for (const auto& [root, layer] : extra_roots.empty() ? SandboxLayers() : ListLayers(extra_roots)) {
    // The slash test keeps /etcetera from matching the root /etc. For /etc/hosts the remainder is
    // /hosts, appended to the layer's directory; for the root itself it is empty. Indexing stays
    // in range, since a longer path is certain once equality has failed.
    if (host_path == root || (host_path.starts_with(root) && host_path[root.size()] == '/')) {
      return fmt::format("{}/upper/{}{}", dir, layer, host_path.substr(root.size()));
    }
  }
  return {};
}

std::string ShellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added,
    // and a new one opened: it's becomes 'it'\''s'.
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

Sandbox::Sandbox() = default;

ProcessResult Sandbox::Run(const SandboxRun& run) const {
  WriteText(dir() + "/setup.sh", SetupScript(dir(), run));
  WriteText(dir() + "/run.sh", RunScript(dir(), run));
  std::vector<std::string> argv = {"unshare", "--net",        "--mount",        "--pid",
                                   "--fork",  "--kill-child", "--mount-proc",   "--propagation",
                                   "private", "bash",         dir() + "/run.sh"};
  // These arrive as "$@" in run.sh, so the command's arguments need no quoting.
  argv.insert(argv.end(), run.argv.begin(), run.argv.end());
  ProcessOptions options;
  options.env = run.env;
  options.output = run.output;
  options.timeout = run.timeout;
  return RunProcess(argv, options);
}

std::string Sandbox::Written(std::string_view host_path) const { return WrittenBelow(dir(), host_path); }

std::vector<std::string> Sandbox::WrittenPaths() const {
  std::vector<std::string> paths;
  for (const auto& [root, layer] : SandboxLayers()) {
    fs::path upper = fmt::format("{}/upper/{}", dir(), layer);
    std::error_code ec;
    // A layer directory that does not exist yet sets ec and contributes nothing, so the result is
    // empty before the first run.
    for (auto it = fs::recursive_directory_iterator(upper, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      paths.push_back(root + "/" + it->path().lexically_relative(upper).string());
    }
  }
  std::ranges::sort(paths);
  return paths;
}

}  // namespace brinkvale::test
