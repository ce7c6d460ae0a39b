// Runs a command inside a private network, mount and process namespace
// (unshare --net --mount --pid --fork, private propagation):
//  - only lo exists, and it is up; nothing leaves the machine;
//  - the install roots (/etc, /run, /usr/local, /var/lib and /var/log, as
//    testing/sandbox.sh lists them for the demo too) are overlay mounts whose
//    upper layers live in the sandbox's own directory, so every write to the
//    install roots lands there and the host's real paths are never written.
//    The mounts are checked before the command starts; if any is missing
//    the command does not run (status 125). The layers persist across Run()
//    calls of one Sandbox, so a second run sees what the first one wrote;
//  - every process started inside (listeners, servers) dies with the run.
// The generated script and the setup log stay in dir() for debugging.
#ifndef BRINKVALE_TESTING_SANDBOX_H_
#define BRINKVALE_TESTING_SANDBOX_H_

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "testing/subprocess.h"
#include "testing/temp_dir.h"

namespace brinkvale::test {

enum class User {
  kRoot,
  kNobody,  // uid and gid 65534, no supplementary groups
};

struct SandboxRun {
  // The command, run in "/" (argv[0] looked up on PATH).
  std::vector<std::string> argv;
  // Adds 1.1.1.1/32 to lo and accepts (and closes) TCP connections on
  // 1.1.1.1:53, so the readiness probe succeeds.
  bool resolver = false;
  // Lines added to a copy of the host's /etc/hosts, which is bound over
  // /etc/hosts (for example "127.0.0.1 releases.brinkvale.io\n").
  std::string hosts;
  // A PEM file of extra trusted authorities (a test CA): added to a copy of
  // the system bundle, which is bound over ca_bundle_path.
  std::string extra_ca;
  // The bundle the sandbox replaces when extra_ca is set.
  std::string ca_bundle_path = "/etc/ssl/certs/ca-certificates.crt";
  // NAME=VALUE entries added to the environment of setup and command.
  std::vector<std::string> env;
  User user = User::kRoot;
  // Bash run as root inside the namespace after the mounts, before the
  // command (errexit on); its output goes to dir()/setup.log, rewritten
  // each run. A failure ends the run with status 125 and the log on stderr.
  // Background processes it starts live until the command ends.
  std::string setup;
  Output output = Output::kSeparate;
  std::chrono::seconds timeout{300};
};

class Sandbox {
 public:
  // The roots covered by an overlay (sandbox_roots in testing/sandbox.sh).
  static const std::vector<std::string>& Roots();

  Sandbox();
  ProcessResult Run(const SandboxRun& run) const;

  // Where a write to host_path landed; empty when it is under no root.
  std::string Written(std::string_view host_path) const;
  // Host paths of every file, link and directory written under the roots
  // by the runs so far, sorted.
  std::vector<std::string> WrittenPaths() const;
  const std::string& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
};

// Where a write to host_path lands under overlays that sandbox_overlay in
// testing/sandbox.sh mounted with upper layers in dir, on the sandbox's roots
// and extra_roots; empty when it is under none of them.
std::string WrittenBelow(const std::string& dir, std::string_view host_path,
                         const std::vector<std::string>& extra_roots = {});

// Single-quotes text for bash.
std::string ShellQuote(std::string_view text);

}  // namespace brinkvale::test

#endif  // BRINKVALE_TESTING_SANDBOX_H_
