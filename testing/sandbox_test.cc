/*
 * End-to-end checks that run bash scripts in a Sandbox and compare their output, their exit status
 * and the files they leave with fixed expectations. Shell puts a script into a SandboxRun, and a
 * test may then set more fields, such as resolver, hosts, user or setup, before passing it to Run.
 * Files written inside are read through Written(), while Exists looks at the same path on the
 * host.
 */
#include "testing/sandbox.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "testing/tree.h"

namespace brinkvale::test {
namespace {

// Uses lstat so that a dangling symbolic link left at path counts as existing too.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

SandboxRun Shell(const std::string& script) {
  SandboxRun run;
  run.argv = {"bash", "-c", script};
  return run;
}

TEST(SandboxE2E, WritesToTheInstallRootsLandInTheSandbox) {
  // A name no real install uses, so the host check below cannot be fooled.
  const std::string probe = "brinkvale-sandbox-probe-" + std::to_string(getpid());
  std::vector<std::string> host_paths = {"/var/lib/brinkvale/" + probe,   "/usr/local/bin/" + probe,
                                         "/usr/local/brinkvale/" + probe, "/etc/brinkvale/" + probe,
                                         "/var/log/brinkvale/" + probe,   "/run/" + probe};
  std::string script = "set -e\n";
  for (const std::string& path : host_paths) {
    script += "mkdir -p \"$(dirname " + path + ")\" && echo hello > " + path + "\n";
  }
  Sandbox sandbox;
  ProcessResult result = sandbox.Run(Shell(script));
  ASSERT_EQ(result.status, 0) << result.err;

  for (const std::string& path : host_paths) {
    EXPECT_FALSE(Exists(path)) << path;
    EXPECT_EQ(ReadText(sandbox.Written(path)), "hello\n") << path;
  }
  // A second run sees what the first wrote.
  result = sandbox.Run(Shell("cat " + host_paths[0]));
  EXPECT_EQ(result.out, "hello\n");
  EXPECT_EQ(result.status, 0);
}

TEST(SandboxE2E, OnlyLoopbackAndTheOptionalResolver) {
  Sandbox sandbox;
  // The connect runs in a subshell, which keeps descriptor 3 and a failed exec to itself; the two
  // echoes turn either outcome into one line of output.
  SandboxRun run = Shell(
      "ip -o link show | awk '{print $2}'; ip -o -4 addr show dev lo | awk '{print $4}'; "
      "(exec 3<>/dev/tcp/1.1.1.1/53) 2>/dev/null && echo reached || echo unreachable");
  ProcessResult result = sandbox.Run(run);
  EXPECT_EQ(result.out, "lo:\n127.0.0.1/8\nunreachable\n");

  run.resolver = true;
  result = sandbox.Run(run);
  EXPECT_EQ(result.out, "lo:\n127.0.0.1/8\n1.1.1.1/32\nreached\n");
}

TEST(SandboxE2E, HostsUserEnvironmentAndSetup) {
  Sandbox sandbox;
  SandboxRun run = Shell(
      "getent hosts releases.example; getent hosts localhost >/dev/null && echo kept; id -u; echo "
      "\"$GREETING\"; cat /run/x; "
      "tail -c 9 /etc/ssl/certs/ca-certificates.crt");
  run.hosts = "127.0.0.1 releases.example\n";
  run.extra_ca = sandbox.dir() + "/test-ca.pem";
  std::ofstream(run.extra_ca) << "TEST-CA\n";
  run.user = User::kNobody;
  run.env = {"GREETING=hi"};
  // The command must see the file setup makes, but not setup's output, which is expected in
  // setup.log instead.
  run.setup = "echo from-setup; echo made > /run/x";
  ProcessResult result = sandbox.Run(run);
  // The 9 bytes tail prints are a newline, the 7 letters of TEST-CA and a newline. The blank line
  // after "made" therefore shows that the added certificate text starts on a line of its own at
  // the end of the bundle.
  EXPECT_EQ(result.out,
            "127.0.0.1       releases.example\n"
            "kept\n"
            "65534\nhi\nmade\n\nTEST-CA\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(ReadText(sandbox.dir() + "/setup.log"), "from-setup\n");
}

// The status of setup is that of its last command, here false. The empty out proves that the
// command never started, and what setup printed follows the sandbox's own message in err.
TEST(SandboxE2E, FailedSetupDoesNotRunTheCommand) {
  Sandbox sandbox;
  SandboxRun run = Shell("echo ran");
  run.setup = "echo broken; false";
  ProcessResult result = sandbox.Run(run);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "sandbox: setup failed\nbroken\n");
  EXPECT_EQ(result.status, 125);
}

}  // namespace
}  // namespace brinkvale::test
