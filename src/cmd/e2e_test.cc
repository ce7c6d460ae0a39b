// The real binary's check and install commands, run in a sandbox: a private
// network namespace where only lo exists, with the install roots under
// overlays.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "steps/order.h"
#include "testing/sandbox.h"
#include "testing/tree.h"

namespace brinkvale::cmd {
namespace {

using test::Output;
using test::Sandbox;
using test::SandboxRun;
using test::User;

const std::string kCheckHeading = "\033[1mChecking brinkvale installer environment\033[0m\n\n";
const std::string kInstallHeading = "\033[1mInstalling brinkvale components\033[0m\n\n";
// The report lines that do not depend on the network, shared by the passing and the failing
// expectations.
const std::string kReportHead = "\033[1m" + steps::Title(steps::StepId::kRequirements) +
                                "\033[0m\n"
                                "  Linux            \033[36mPASS\033[0m linux detected\n"
                                "  Architecture     \033[36mPASS\033[0m amd64\n";
// With only lo in the namespace there is no route to the address, so the error is "network is
// unreachable" and not a refused connection.
const std::string kUnreachable =
    kReportHead +
    "  Network          \033[31mFAIL\033[0m unable to reach 1.1.1.1:53: connect: network is "
    "unreachable\n\n";
const std::string kRequirementsFailed = steps::Title(steps::StepId::kRequirements) + " failed\n";
const std::string kLock = "/run/brinkvale-installer.lock";

// Puts the binary's path first and the arguments after it. The other settings keep their defaults,
// and a test changes those it needs before the run.
SandboxRun Installer(std::vector<std::string> args) {
  SandboxRun run;
  run.argv = {BRINKVALE_INSTALLER_PATH};
  run.argv.insert(run.argv.end(), args.begin(), args.end());
  return run;
}

TEST(CheckE2E, UnreachableNetworkFailsAfterTheFixLine) {
  Sandbox sandbox;
  // The extra words must change nothing: the output is that of a plain check.
  SandboxRun run = Installer({"check", "extra", "words"});
  test::ProcessResult result = sandbox.Run(run);
  const std::string out = kCheckHeading + kUnreachable + "Fix the failed requirement before running install.\n";
  EXPECT_EQ(result.out, out);
  EXPECT_EQ(result.err, kRequirementsFailed);
  EXPECT_EQ(result.status, 1);

  // On one pipe the error line comes after everything on standard output.
  run.output = Output::kMerged;
  result = sandbox.Run(run);
  EXPECT_EQ(result.out, out + kRequirementsFailed);
  EXPECT_EQ(result.status, 1);
}

TEST(CheckE2E, ReachableResolverPassesEveryCheck) {
  Sandbox sandbox;
  SandboxRun run = Installer({"check"});
  run.resolver = true;
  test::ProcessResult result = sandbox.Run(run);
  EXPECT_EQ(result.out, kCheckHeading + kReportHead +
                            "  Network          \033[36mPASS\033[0m reachable via 1.1.1.1:53\n\n"
                            "\033[36mReady for installer steps.\033[0m\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
}

TEST(InstallE2E, NonRootIsRefusedBeforeAnythingRuns) {
  Sandbox sandbox;
  SandboxRun run = Installer({"install"});
  run.user = User::kNobody;
  // The network would pass here, so the user is the only reason left for the refusal.
  run.resolver = true;
  test::ProcessResult result = sandbox.Run(run);
  EXPECT_EQ(result.out, kInstallHeading);
  EXPECT_EQ(result.err, "installer must be run as root or with sudo\n");
  EXPECT_EQ(result.status, 1);
  // Not even the lock file appears, which shows that the root check comes before the lock is
  // taken.
  EXPECT_EQ(sandbox.WrittenPaths(), std::vector<std::string>{});
}

TEST(InstallE2E, FailedNetworkStopsAfterTheRequirementsReport) {
  Sandbox sandbox;
  test::ProcessResult result = sandbox.Run(Installer({"install", "ignored"}));
  EXPECT_EQ(result.out, kInstallHeading + kUnreachable + "Install stopped because system requirements failed.\n");
  EXPECT_EQ(result.err, kRequirementsFailed);
  EXPECT_EQ(result.status, 1);
  // Only the lock, taken before the requirements step.
  EXPECT_EQ(sandbox.WrittenPaths(), std::vector<std::string>{kLock});
}

// While another install holds the lock (a stand-in that takes it as an
// install does and writes its pid), check runs as ever, and install stops
// right after its heading, naming the holder, with nothing written.
TEST(InstallE2E, AnotherInstallHoldingTheLockStopsInstallButNotCheck) {
  Sandbox sandbox;
  const std::string holder = sandbox.dir() + "/holder.pid";
  // Starts the lock holder anew for each run, then runs the installer with the given arguments
  // beside it.
  auto run_held = [&](std::vector<std::string> args) {
    SandboxRun run = Installer(std::move(args));
    run.resolver = true;
    // The inner shell writes its pid to the lock and to a temporary file, which mv puts in place
    // whole, so the waiting loop cannot see a half-written pid. exec lets sleep keep that pid and
    // the lock. The loop waits at most 200 times 0.05 s, about ten seconds, and the last test
    // makes the script end in failure if no pid came.
    run.setup = fmt::format(
        "rm -f {0}\n"
        "flock -n {1} sh -c 'echo $$ >{1}; echo $$ >{0}.new; mv {0}.new {0}; exec sleep 300' &\n"
        "for _ in $(seq 200); do [[ -s {0} ]] && break; sleep 0.05; done\n"
        "[[ -s {0} ]]\n",
        test::ShellQuote(holder), kLock);
    return sandbox.Run(run);
  };

  test::ProcessResult check = run_held({"check"});
  EXPECT_EQ(check.status, 0) << test::Diagnose(check);
  EXPECT_TRUE(check.out.ends_with("\033[36mReady for installer steps.\033[0m\n")) << test::Diagnose(check);

  test::ProcessResult install = run_held({"install"});
  // Read only after the install run, because each run replaces the holder and its pid file.
  const std::string pid = test::ReadText(holder);
  EXPECT_EQ(install.out, kInstallHeading);
  // echo ended the pid with a line break, which is cut off before the comparison.
  EXPECT_EQ(install.err, fmt::format("unable to lock {}: another brinkvale-installer install is running (pid {})\n",
                                     kLock, pid.substr(0, pid.find('\n'))));
  EXPECT_EQ(install.status, 1);
  // The holder writes its pid into the lock file, so that path is expected although install itself
  // stopped early.
  EXPECT_EQ(sandbox.WrittenPaths(), std::vector<std::string>{kLock});
}

}  // namespace
}  // namespace brinkvale::cmd
