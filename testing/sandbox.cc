#include "testing/sandbox.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace brinkvale::testing {
namespace {

namespace fs = std::filesystem;

// "/var/lib" -> "var-lib": the layer's directory name.
std::string LayerName(std::string_view root) {
  std::string name(root.substr(1));
  std::ranges::replace(name, '/', '-');
  return name;
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr std::string_view kListener =
    "use IO::Socket::INET;"
    "my $s = IO::Socket::INET->new(LocalAddr => '1.1.1.1', LocalPort => 53, Listen => 64,"
    " ReuseAddr => 1) or die \"listen: $!\";"
    "while (1) { my $c = $s->accept() or next; close $c; }";

// Mounts and services, run with errexit; any failure stops the sandbox
// before the command.
std::string SetupScript(const std::string& dir, const SandboxRun& run) {
  std::string script = "set -euo pipefail\nip link set lo up\n";
  for (const std::string& root : Sandbox::Roots()) {
    std::string upper = fmt::format("{}/upper/{}", dir, LayerName(root));
    std::string work = fmt::format("{}/work/{}", dir, LayerName(root));
    script += fmt::format("mkdir -p {} {}\n", ShellQuote(upper), ShellQuote(work));
    script += fmt::format(
        "mount -t overlay overlay -o {} {}\n",
        ShellQuote(fmt::format("lowerdir={},upperdir={},workdir={}", root, upper, work)),
        ShellQuote(root));
    script += fmt::format(
        "[ \"$(findmnt -n -o FSTYPE --mountpoint {0})\" = overlay ] || "
        "{{ echo 'no overlay on {0}'; exit 1; }}\n",
        root);
  }
  // A copy of the host's file with the extra text at its end, bound over it.
  auto bind_extended = [&](const std::string& target, const std::string& name,
                           const std::string& extra) {
    WriteText(dir + "/" + name, ReadText(target) + "\n" + extra);
    script += fmt::format("mount --bind {} {}\n", ShellQuote(dir + "/" + name), ShellQuote(target));
  };
  if (!run.hosts.empty()) bind_extended("/etc/hosts", "hosts", run.hosts);
  if (!run.extra_ca.empty()) {
    bind_extended(run.ca_bundle_path, "ca-bundle.crt", ReadText(run.extra_ca));
  }
  if (run.resolver) {
    script += "ip addr add 1.1.1.1/32 dev lo\n";
    script += fmt::format("perl -e {} </dev/null &\n", ShellQuote(kListener));
    script +=
        "for _ in $(seq 200); do (exec 3<>/dev/tcp/1.1.1.1/53) 2>/dev/null && break; "
        "sleep 0.05; done\n"
        "(exec 3<>/dev/tcp/1.1.1.1/53)\n";
  }
  script += run.setup + "\n";
  return script;
}

std::string RunScript(const std::string& dir, const SandboxRun& run) {
  std::string script = "set -uo pipefail\n";
  script += fmt::format(
      "if ! bash {} >{} 2>&1 </dev/null; then\n"
      "  echo 'sandbox: setup failed' >&2; cat {} >&2; exit 125\n"
      "fi\n",
      ShellQuote(dir + "/setup.sh"), ShellQuote(dir + "/setup.log"),
      ShellQuote(dir + "/setup.log"));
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
  static const std::vector<std::string> roots = {"/etc", "/run", "/usr/local", "/var/lib",
                                                 "/var/log"};
  return roots;
}

std::string ShellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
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
  argv.insert(argv.end(), run.argv.begin(), run.argv.end());
  ProcessOptions options;
  options.env = run.env;
  options.output = run.output;
  options.timeout = run.timeout;
  return RunProcess(argv, options);
}

std::string Sandbox::Written(std::string_view host_path) const {
  for (const std::string& root : Roots()) {
    if (host_path == root || (host_path.starts_with(root) && host_path[root.size()] == '/')) {
      return fmt::format("{}/upper/{}{}", dir(), LayerName(root), host_path.substr(root.size()));
    }
  }
  return {};
}

std::vector<std::string> Sandbox::WrittenPaths() const {
  std::vector<std::string> paths;
  for (const std::string& root : Roots()) {
    fs::path upper = fmt::format("{}/upper/{}", dir(), LayerName(root));
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(upper, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      paths.push_back(root + "/" + it->path().lexically_relative(upper).string());
    }
  }
  std::ranges::sort(paths);
  return paths;
}

}  // namespace brinkvale::testing
