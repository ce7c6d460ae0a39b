// The fleet recipes in deploy/: the Ansible playbooks, run over real SSH
// against hosts that each have their own /etc, /root, /run, /usr/local,
// /var/lib and /var/log (testing/fleet.sh), and the cloud-init user data,
// checked by cloud-init's own schema check and run on such a host as
// cloud-init's first boot would (testing/fleet/first-boot.py). The release
// is the kit's, signed with the test build's key, and carries the static
// installer from dist/ that trusts it; each host's package manager is a
// recording stand-in.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "base/files.h"
#include "steps/order.h"
#include "testing/demo_release.h"
#include "testing/docs.h"
#include "testing/install_reports.h"
#include "testing/release_root.h"
#include "testing/sandbox.h"
#include "testing/signing.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"
#include "testing/tree.h"

namespace brinkvale {
namespace {

using test::Diagnose;
using test::kAptGetCalls;
using test::ProcessResult;
using test::ShellQuote;

const std::string kSource = BRINKVALE_SOURCE_DIR;

// The installer the fleet's release carries, from dist/: the static build
// that trusts the test build's key, which signs the release. The one place
// that chooses it.
constexpr const char* kInstaller = test::kKeyedInstaller;

// NAME:PORT[:OPTION...], as testing/fleet.sh takes it.
struct Host {
  std::string name;
  int port;
  std::string options;
};

// A signed release (demo executables, a small web bundle, the stand-in
// nginx source and the static installer) and a fleet of hosts whose layers
// persist across runs.
class Fleet {
 public:
  Fleet() {
    const std::string& t = tmp_.path();
    test::MakeDemoRelease(t, site(), kSource + "/testing/tiny-nginx-source", installer(),
                          {"--sign-key", test::TestReleaseKey().secret_path, "--expires-days", "1"});
    Must({kSource + "/release/release-server.sh", "--root", site(), "--port", "443", "--dir", state() + "/release",
          "--prepare"});
    EXPECT_TRUE(MkdirAll(t + "/home"));
  }

  // Runs command in the fleet's network namespace with the hosts up; the
  // Ansible inventory is inventory().
  ProcessResult Run(const std::vector<Host>& hosts, const std::vector<std::string>& command) const {
    std::vector<std::string> argv = {
        "unshare",      "--net",        "--mount",       "--pid",   "--fork",
        "--kill-child", "--mount-proc", "--propagation", "private", kSource + "/testing/fleet.sh",
        "--state",      state(),        "--site",        site()};
    for (const Host& host : hosts) {
      argv.push_back("--host");
      argv.push_back(fmt::format("{}:{}{}{}", host.name, host.port, host.options.empty() ? "" : ":", host.options));
    }
    argv.push_back("--");
    argv.insert(argv.end(), command.begin(), command.end());
    test::ProcessOptions options;
    // ansible.cfg beside the playbooks applies, as for an operator there.
    options.dir = kSource + "/deploy/ansible";
    options.env = {"HOME=" + tmp_.path() + "/home", "LC_ALL=C.UTF-8", "PYTHONUNBUFFERED=1", "ANSIBLE_NOCOLOR=1"};
    options.timeout = std::chrono::seconds(1200);
    return test::RunProcess(argv, options);
  }

  // ansible-playbook with the release key, the settings of extra
  // (-e NAME=VALUE, or JSON) and flags.
  ProcessResult Playbook(const std::vector<Host>& hosts, const std::string& playbook,
                         const std::vector<std::string>& extra = {}, const std::vector<std::string>& flags = {}) const {
    return Run(hosts, PlaybookCommand(playbook, extra, flags));
  }
  std::vector<std::string> PlaybookCommand(const std::string& playbook, const std::vector<std::string>& extra = {},
                                           const std::vector<std::string>& flags = {}) const {
    std::vector<std::string> command = {"ansible-playbook",
                                        "-i",
                                        inventory(),
                                        playbook,
                                        "-e",
                                        "brinkvale_release_key=" + test::TestReleaseKey().public_key,
                                        "-e",
                                        "brinkvale_poll_interval=1"};
    for (const std::string& setting : extra) {
      command.push_back("-e");
      command.push_back(setting);
    }
    command.insert(command.end(), flags.begin(), flags.end());
    return command;
  }

  // The shell command that runs cloud-init's first boot with user_data on
  // the host at port (testing/fleet/first-boot.py), over SSH.
  std::string FirstBoot(int port, const std::string& user_data) const {
    return fmt::format(
        "ssh -i {0}/id_ed25519 -o BatchMode=yes -o UserKnownHostsFile={0}/known_hosts -o StrictHostKeyChecking=yes "
        "-p {1} root@127.0.0.1 /usr/bin/python3 {2} user-data {3}",
        ShellQuote(state()), port, ShellQuote(kSource + "/testing/fleet/first-boot.py"), ShellQuote(user_data));
  }

  // The inventory's group_vars for group (the inventory's one group is
  // "fleet"), and its host_vars for host.
  void GroupVars(const std::string& group, const std::string& yaml) const { Vars("group_vars", group, yaml); }
  void HostVars(const std::string& host, const std::string& yaml) const { Vars("host_vars", host, yaml); }

  // Where a write to path on host landed.
  std::string Written(const std::string& host, const std::string& path) const {
    // The fleet's hosts overlay /root as well (testing/fleet.sh).
    std::string written = test::WrittenBelow(fmt::format("{}/hosts/{}", state(), host), path, {"/root"});
    if (written.empty()) ADD_FAILURE() << "not under a host's own roots: " << path;
    return written;
  }

  std::string PackageManagerLog(const std::string& host) const {
    return ReadFile(Written(host, "/var/log/package-manager.log")).value_or("");
  }

  std::string state() const { return tmp_.path() + "/state"; }
  std::string inventory() const { return state() + "/inventory"; }
  // The release as served: site()/releases/.
  std::string releases() const { return site() + "/releases"; }
  static std::string installer() { return test::ReleaseDist() + "/" + kInstaller; }

 private:
  std::string site() const { return tmp_.path() + "/site"; }

  void Vars(const std::string& kind, const std::string& name, const std::string& yaml) const {
    ASSERT_TRUE(MkdirAll(state() + "/" + kind));
    test::WriteText(fmt::format("{}/{}/{}.yml", state(), kind, name), yaml);
  }

  static void Must(const std::vector<std::string>& argv) {
    ProcessResult r = test::RunProcess(argv);
    ASSERT_EQ(r.status, 0) << argv[0] << "\n" << Diagnose(r);
  }

  test::TempDir tmp_;
};

// The lines Ansible printed for one task of the role (or else of the play),
// up to the next task or the recap; with serial batches, a task appears
// once per batch: nth counts from 0.
std::string Task(const std::string& out, const std::string& name, int nth = 0) {
  size_t at = std::string::npos;
  for (const std::string& header : {"TASK [brinkvale_installer : " + name + "]", "TASK [" + name + "]"}) {
    at = out.find(header);
    for (int i = 0; i < nth && at != std::string::npos; ++i) at = out.find(header, at + 1);
    if (at != std::string::npos) break;
  }
  if (at == std::string::npos) return fmt::format("(no task {} #{})", name, nth);
  at = out.find('\n', at) + 1;
  size_t end = std::min(out.find("\nTASK [", at), out.find("\nPLAY", at));
  return out.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// text's lines, sorted: hosts of one batch report in the order they finish.
std::string Sorted(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size() - 1;
    lines.push_back(text.substr(at, end + 1 - at));
    at = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  std::string sorted;
  for (const std::string& line : lines) sorted += line;
  return sorted;
}

// A host's line of the play recap, blanks squeezed: "ok=7 changed=2 ...".
std::string Recap(const std::string& out, const std::string& host) {
  size_t recap = out.find("PLAY RECAP");
  if (recap == std::string::npos) return "(no recap)";
  size_t at = out.find("\n" + host + " ", recap);
  if (at == std::string::npos) return "(no recap line)";
  at = out.find(": ", at) + 2;
  std::string line = out.substr(at, out.find('\n', at) - at), squeezed;
  for (char c : line) {
    if (c != ' ' || (!squeezed.empty() && squeezed.back() != ' ')) squeezed += c;
  }
  while (!squeezed.empty() && squeezed.back() == ' ') squeezed.pop_back();
  return squeezed;
}

// The recap of a host of install.yml that was not stopped. The first host of
// a batch also runs (or skips) what runs once per batch: the release's
// verification on the controller, the forks notice, the stop's message. A
// host that changed something downloaded the installer; one that changed
// nothing found it in place, and skipped the download and its rename.
enum class InBatch { kFirst, kLater };
std::string InstallRecap(int changed, InBatch place) {
  const int in_place = changed == 0 ? 2 : 0;
  return fmt::format("ok={} changed={} unreachable=0 failed=0 skipped={} rescued=0 ignored=0",
                     (place == InBatch::kFirst ? 13 : 8) - in_place, changed,
                     (place == InBatch::kFirst ? 9 : 3) + in_place);
}

// Everything the six steps leave on a host.
void ExpectInstalled(const Fleet& fleet, const std::string& host) {
  SCOPED_TRACE(host);
  EXPECT_TRUE(fleet.PackageManagerLog(host).ends_with(kAptGetCalls)) << fleet.PackageManagerLog(host);
  for (const char* path : {"/var/lib/brinkvale/bin/brinkvale-server", "/var/lib/brinkvale/bin/brinkvale-node",
                           "/usr/local/bin/brinkvale-agent", "/usr/local/brinkvale/nginx/sbin/brinkvale-nginx"}) {
    ErrorOr<struct stat> installed = Stat(fleet.Written(host, path));
    ASSERT_TRUE(installed) << path;
    EXPECT_EQ(installed->st_mode & 0111, 0111u) << path;
  }
  EXPECT_EQ(ReadFile(fleet.Written(host, "/usr/local/brinkvale/web/index.html")).value_or(""),
            "<!DOCTYPE html><title>Brinkvale</title>\n");
  EXPECT_TRUE(Stat(fleet.Written(host, "/usr/local/brinkvale/nginx/html/index.html")));
}

// Neither the installer nor anything it installs is on the host.
void ExpectNothingInstalled(const Fleet& fleet, const std::string& host) {
  SCOPED_TRACE(host);
  for (const char* path :
       {"/usr/local/sbin/brinkvale-installer", "/var/lib/brinkvale", "/var/log/package-manager.log"}) {
    EXPECT_FALSE(Stat(fleet.Written(host, path))) << path;
  }
}

// Not even Ansible's own files: no task reached the host.
void ExpectUntouched(const Fleet& fleet, const std::string& host) {
  ExpectNothingInstalled(fleet, host);
  EXPECT_FALSE(Stat(fleet.Written(host, "/root/.ansible"))) << host;
}

// The installer on the host is the release's, root-owned 0755.
void ExpectInstallerAt(const Fleet& fleet, const std::string& host, const std::string& path) {
  SCOPED_TRACE(host);
  ErrorOr<struct stat> downloaded = Stat(fleet.Written(host, path));
  ASSERT_TRUE(downloaded);
  EXPECT_EQ(downloaded->st_mode & 07777, 0755u);
  EXPECT_EQ(downloaded->st_uid, 0u);
  EXPECT_EQ(downloaded->st_gid, 0u);
  EXPECT_EQ(ReadFile(fleet.Written(host, path)).value_or("downloaded"), ReadFile(Fleet::installer()).value_or("built"));
}

// Every fleet case runs the static installer from dist/.
class FleetE2E : public test::ReleaseBuildTest {
 protected:
  FleetE2E() : ReleaseBuildTest({kInstaller}) {}
};

const char kWait[] = "Wait for cloud-init's first boot and the package manager's lock";

// The default plan: alpha, the canary, alone (after a held dpkg lock was
// waited for), then beta (after a running cloud-init) and gamma at once.
// Each downloads the installer the controller verified, root-owned 0755,
// and installs all it has; the second run finds every host installed.
TEST_F(FleetE2E, RollsOutCanaryThenWaveThenFindsEverythingInstalled) {
  Fleet fleet;
  const std::vector<Host> first_boot = {
      {"alpha", 2201, "lock-held"}, {"beta", 2202, "cloud-init"}, {"gamma", 2203, ""}};
  auto started = std::chrono::steady_clock::now();
  ProcessResult first = fleet.Playbook(first_boot, "install.yml");
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ::testing::Test::RecordProperty("first_rollout_seconds", fmt::format("{:.1f}", seconds));
  ASSERT_EQ(first.status, 0) << Diagnose(first);
  // The canary's batch holds alpha alone; the wave, the two others.
  EXPECT_EQ(Task(first.out, "Run brinkvale-installer install", 0), "changed: [alpha]\n") << first.out;
  EXPECT_EQ(Sorted(Task(first.out, "Run brinkvale-installer install", 1)), "changed: [beta]\nchanged: [gamma]\n")
      << first.out;
  EXPECT_EQ(Task(first.out, "Run brinkvale-installer install", 2), "(no task Run brinkvale-installer install #2)");
  EXPECT_NE(Task(first.out, kWait, 0).find(fmt::format("FAILED - RETRYING: [alpha]: {} (1800 retries left).\n", kWait)),
            std::string::npos)
      << first.out;
  EXPECT_NE(Task(first.out, kWait, 1).find(fmt::format("FAILED - RETRYING: [beta]: {} (1800 retries left).\n", kWait)),
            std::string::npos)
      << first.out;
  // The release was verified on the controller, once per batch.
  EXPECT_EQ(Task(first.out, "Verify SHA256SUMS with the release key", 0), "ok: [alpha -> localhost]\n") << first.out;
  EXPECT_EQ(Task(first.out, "Verify SHA256SUMS with the release key", 1), "ok: [beta -> localhost]\n") << first.out;
  EXPECT_EQ(Recap(first.out, "alpha"), InstallRecap(2, InBatch::kFirst)) << first.out;
  EXPECT_EQ(Recap(first.out, "beta"), InstallRecap(2, InBatch::kFirst)) << first.out;
  EXPECT_EQ(Recap(first.out, "gamma"), InstallRecap(2, InBatch::kLater)) << first.out;
  for (const char* host : {"alpha", "beta", "gamma"}) {
    ExpectInstalled(fleet, host);
    ExpectInstallerAt(fleet, host, "/usr/local/sbin/brinkvale-installer");
  }
  // The stand-ins noted when they let go: before the package manager ran.
  EXPECT_EQ(fleet.PackageManagerLog("alpha"), std::string("dpkg lock released\n") + kAptGetCalls);
  EXPECT_EQ(fleet.PackageManagerLog("beta"), std::string("cloud-init finished\n") + kAptGetCalls);
  EXPECT_EQ(fleet.PackageManagerLog("gamma"), kAptGetCalls);

  const std::vector<Host> settled = {{"alpha", 2201, ""}, {"beta", 2202, ""}, {"gamma", 2203, ""}};
  ProcessResult second = fleet.Playbook(settled, "install.yml");
  ASSERT_EQ(second.status, 0) << Diagnose(second);
  EXPECT_EQ(second.out.find("RETRYING"), std::string::npos) << second.out;
  EXPECT_EQ(Sorted(Task(second.out, "Look at the installed brinkvale-installer", 1)), "ok: [beta]\nok: [gamma]\n")
      << second.out;
  EXPECT_EQ(Sorted(Task(second.out, "Download brinkvale-installer", 1)), "skipping: [beta]\nskipping: [gamma]\n")
      << second.out;
  EXPECT_EQ(Sorted(Task(second.out, "Run brinkvale-installer install", 1)), "ok: [beta]\nok: [gamma]\n") << second.out;
  EXPECT_EQ(Recap(second.out, "gamma"), InstallRecap(0, InBatch::kLater)) << second.out;
  EXPECT_EQ(fleet.PackageManagerLog("gamma"), kAptGetCalls);
}

const std::string kReport = R"(        ")" + steps::Title(steps::StepId::kRequirements);
const char kReportEnd[] =
    R"(        "",
        "Install stopped because )";
const char kFailed[] =
    R"(fatal: [beta]: FAILED! => {"changed": false, "msg": "brinkvale-installer install exited with status 1: )";

// beta has no route to the readiness check's address.
const std::vector<Host> kFailingBeta = {{"alpha", 2201, ""}, {"beta", 2202, "no-route"}, {"gamma", 2203, ""}};

// beta's install fails: Ansible's output shows the installer's report and
// error, while gamma, in the same wave, completes.
TEST_F(FleetE2E, FailedHostShowsTheInstallersErrorWhileTheOthersFinish) {
  Fleet fleet;
  ProcessResult run = fleet.Playbook(kFailingBeta, "install.yml");
  EXPECT_EQ(run.status, 2) << Diagnose(run);
  std::string task = Task(run.out, "Show the installer's report", 1);
  size_t start = task.find("ok: [beta] => {\n"), end = task.find("\n}\n", start);
  ASSERT_NE(end, std::string::npos) << task;
  std::string report = task.substr(start, end + 3 - start);
  EXPECT_TRUE(report.starts_with("ok: [beta] => {\n    \"msg\": [\n        \"Installing brinkvale components\",\n"))
      << report;
  EXPECT_NE(report.find(kReport), std::string::npos) << report;
  EXPECT_NE(report.find(kReportEnd), std::string::npos) << report;
  EXPECT_NE(Task(run.out, "Mark the host failed", 1).find(kFailed), std::string::npos) << run.out;
  EXPECT_EQ(Recap(run.out, "beta"), "ok=14 changed=1 unreachable=0 failed=1 skipped=5 rescued=0 ignored=0") << run.out;
  // The wave was beta and gamma: gamma, the one left, says why no later
  // batch starts.
  EXPECT_EQ(Task(run.out, "Say why the rollout ends", 1),
            "ok: [gamma] => {\n"
            "    \"msg\": \"1 of 2 hosts of this batch failed, more than 0%: no later batch is started.\"\n"
            "}\n")
      << run.out;
  EXPECT_EQ(Recap(run.out, "gamma"), "ok=9 changed=2 unreachable=0 failed=0 skipped=3 rescued=0 ignored=0") << run.out;
  for (const char* host : {"alpha", "gamma"}) ExpectInstalled(fleet, host);
  EXPECT_FALSE(Stat(fleet.Written("beta", "/var/lib/brinkvale/bin/brinkvale-server")));
}

// A failed canary ends the rollout before the wave: beta and gamma are not
// touched.
TEST_F(FleetE2E, FailedCanaryStopsTheWave) {
  Fleet fleet;
  ProcessResult run =
      fleet.Playbook({{"alpha", 2201, "no-route"}, {"beta", 2202, ""}, {"gamma", 2203, ""}}, "install.yml");
  EXPECT_EQ(run.status, 2) << Diagnose(run);
  EXPECT_NE(run.out.find("fatal: [alpha]: FAILED! => {\"changed\": false, \"msg\": \"brinkvale-installer install "
                         "exited with status 1: "),
            std::string::npos)
      << run.out;
  for (const char* host : {"beta", "gamma"}) {
    EXPECT_EQ(run.out.find(fmt::format("[{}]", host)), std::string::npos) << run.out;
    EXPECT_EQ(Recap(run.out, host), "(no recap line)") << run.out;
    ExpectUntouched(fleet, host);
  }
}

// With no failure tolerated, beta's failure ends the rollout with its batch:
// alpha (before it, or beside it) is installed, gamma after it is not
// touched. Two at a time shows the percentage at work, beyond Ansible's own
// stop when a whole batch fails.
class FleetStopE2E : public FleetE2E, public ::testing::WithParamInterface<const char*> {};

TEST_P(FleetStopE2E, FailedBatchLeavesTheNextUntouched) {
  Fleet fleet;
  ProcessResult run =
      fleet.Playbook(kFailingBeta, "install.yml",
                     {fmt::format("{{\"brinkvale_rollout\": {}}}", GetParam()), "brinkvale_max_fail_percentage=0"});
  EXPECT_EQ(run.status, 2) << Diagnose(run);
  EXPECT_NE(run.out.find(kFailed), std::string::npos) << run.out;
  if (std::string(GetParam()) == "2") {
    // alpha and beta: one of two failed, more than none.
    EXPECT_EQ(Task(run.out, "Say why the rollout ends"),
              "ok: [alpha] => {\n"
              "    \"msg\": \"1 of 2 hosts of this batch failed, more than 0%: no later batch is started.\"\n"
              "}\n")
        << run.out;
  }
  ExpectInstalled(fleet, "alpha");
  EXPECT_EQ(run.out.find("[gamma]"), std::string::npos) << run.out;
  EXPECT_EQ(Recap(run.out, "gamma"), "(no recap line)") << run.out;
  ExpectUntouched(fleet, "gamma");
}

// Half of a batch of two may fail: beta's failure is reported and gamma, in
// the next batch, is installed all the same.
TEST_F(FleetE2E, FailuresWithinTheShareLetTheNextBatchRun) {
  Fleet fleet;
  ProcessResult run =
      fleet.Playbook(kFailingBeta, "install.yml", {R"({"brinkvale_rollout": 2})", "brinkvale_max_fail_percentage=50"});
  EXPECT_EQ(run.status, 2) << Diagnose(run);
  EXPECT_NE(run.out.find(kFailed), std::string::npos) << run.out;
  EXPECT_EQ(Task(run.out, "Say why the rollout ends"), "skipping: [alpha]\n") << run.out;
  EXPECT_EQ(Recap(run.out, "gamma"), InstallRecap(2, InBatch::kFirst)) << run.out;
  for (const char* host : {"alpha", "gamma"}) ExpectInstalled(fleet, host);
}

INSTANTIATE_TEST_SUITE_P(BatchSizes, FleetStopE2E, ::testing::Values("1", "2"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "1" ? "OneAtATime" : "TwoAtATime";
                         });

// The check play runs only the readiness check, from a copy of the verified
// installer that it removes again, so it changes nothing: the host with no
// route to the network check's address is listed, with the check's own
// words, and marked failed; nothing is left anywhere.
TEST_F(FleetE2E, CheckListsTheHostsThatAreNotReady) {
  Fleet fleet;
  ProcessResult run =
      fleet.Playbook({{"alpha", 2201, ""}, {"beta", 2202, ""}, {"gamma", 2203, "no-route"}}, "check.yml");
  EXPECT_EQ(run.status, 2) << Diagnose(run);
  EXPECT_EQ(Task(run.out, "List the hosts that are not ready"),
            "ok: [alpha] => {\n"
            "    \"msg\": [\n"
            "        \"gamma: Network: unable to reach 1.1.1.1:53: connect: network is unreachable\"\n"
            "    ]\n"
            "}\n")
      << run.out;
  EXPECT_EQ(Recap(run.out, "gamma"), "ok=9 changed=0 unreachable=0 failed=1 skipped=0 rescued=0 ignored=0") << run.out;
  EXPECT_EQ(Recap(run.out, "alpha"), "ok=14 changed=0 unreachable=0 failed=0 skipped=6 rescued=0 ignored=0") << run.out;
  EXPECT_EQ(Recap(run.out, "beta"), "ok=8 changed=0 unreachable=0 failed=0 skipped=2 rescued=0 ignored=0") << run.out;
  for (const char* host : {"alpha", "beta", "gamma"}) {
    ExpectNothingInstalled(fleet, host);
    // Only the package manager's stand-in (testing/fleet/host.sh).
    EXPECT_EQ(test::Names(fleet.Written(host, "/usr/local/sbin")), std::vector<std::string>{"apt-get"}) << host;
  }
}

// A setting in the inventory's group_vars reaches the group's hosts (the
// role's defaults give way to it); a setting of the wrong type stops the run
// before any host is touched; then docs/fleet.md's commands, as an operator
// runs them in a checkout: check.yml finds every host ready, --check --diff
// changes nothing and says what the install would do, and the install
// installs; beta, where root may not log in, is installed through a user
// with sudo (ansible_become=true).
TEST_F(FleetE2E, GroupSettingCheckModeAndSudoUser) {
  Fleet fleet;
  const std::string path = "/usr/local/sbin/brinkvale-installer-fleet";
  fleet.GroupVars("fleet", "brinkvale_installer_path: " + path + "\n");
  const std::vector<Host> hosts = {{"alpha", 2201, ""}, {"beta", 2202, "sudo-user"}};
  const std::vector<std::string> dry_run = {"--check", "--diff"};
  const std::vector<std::string> together = {R"({"brinkvale_rollout": 2})"};
  auto expect_nothing_installed = [&](const std::string& host) {
    SCOPED_TRACE(host);
    ExpectNothingInstalled(fleet, host);
    EXPECT_FALSE(Stat(fleet.Written(host, path)));
  };
  // The page's block: its first command, the cd, then each of the others.
  const std::vector<std::string> shown = test::ShownCommands("docs/fleet.md");
  ASSERT_EQ(shown.size(), 1u);
  const std::vector<std::string> commands =
      test::CommandsOf(test::ReplaceAll(test::ReplaceAll(shown[0], "INVENTORY", ShellQuote(fleet.inventory())), "RW…",
                                        test::TestReleaseKey().public_key));
  ASSERT_EQ(commands.size(), 4u) << shown[0];
  auto run_shown = [&](size_t i) {
    return fleet.Run(hosts, {"bash", "-ec", "cd " + ShellQuote(kSource) + "\n" + commands[0] + commands[i]});
  };

  ProcessResult wrong = fleet.Playbook(hosts, "install.yml", {"brinkvale_wait_timeout=soon"});
  EXPECT_EQ(wrong.status, 2) << Diagnose(wrong);
  EXPECT_NE(wrong.out.find("argument 'brinkvale_wait_timeout' is of type <class 'str'> and we were unable to "
                           "convert to int: <class 'str'> cannot be converted to an int"),
            std::string::npos)
      << wrong.out;
  for (const char* host : {"alpha", "beta"}) expect_nothing_installed(host);

  ProcessResult first_check = run_shown(1);
  ASSERT_EQ(first_check.status, 0) << Diagnose(first_check) << commands[1];
  EXPECT_EQ(Task(first_check.out, "List the hosts that are not ready"),
            "ok: [alpha] => {\n    \"msg\": \"Every host is ready.\"\n}\n")
      << first_check.out;
  for (const char* host : {"alpha", "beta"}) expect_nothing_installed(host);

  ProcessResult dry = run_shown(2);
  ASSERT_EQ(dry.status, 0) << Diagnose(dry) << commands[2];
  EXPECT_EQ(Sorted(Task(dry.out, "Download brinkvale-installer")), "changed: [alpha]\nchanged: [beta]\n") << dry.out;
  for (const char* host : {"alpha", "beta"}) {
    EXPECT_NE(Task(dry.out, "Say what the install would do")
                  .find(fmt::format("ok: [{}] => {{\n    \"msg\": \"Would wait for cloud-init's first boot and for the "
                                    "package manager's lock, then run {} install\"\n}}\n",
                                    host, path)),
              std::string::npos)
        << dry.out;
    expect_nothing_installed(host);
  }

  ProcessResult real = run_shown(3);
  ASSERT_EQ(real.status, 0) << Diagnose(real) << commands[3];
  EXPECT_EQ(Sorted(Task(real.out, "Run brinkvale-installer install")), "changed: [alpha]\nchanged: [beta]\n")
      << real.out;
  for (const char* host : {"alpha", "beta"}) {
    ExpectInstalled(fleet, host);
    ExpectInstallerAt(fleet, host, path);
    EXPECT_FALSE(Stat(fleet.Written(host, "/usr/local/sbin/brinkvale-installer"))) << host;
  }

  // Once installed, a dry run finds the installer in place.
  ProcessResult settled = fleet.Playbook(hosts, "install.yml", together, dry_run);
  ASSERT_EQ(settled.status, 0) << Diagnose(settled);
  EXPECT_EQ(Sorted(Task(settled.out, "Download brinkvale-installer")), "skipping: [alpha]\nskipping: [beta]\n")
      << settled.out;
  for (const char* host : {"alpha", "beta"}) EXPECT_EQ(fleet.PackageManagerLog(host), kAptGetCalls) << host;
  // The readiness check changes nothing, so check mode runs it too.
  ProcessResult ready = fleet.Playbook(hosts, "check.yml", {}, {"--check"});
  ASSERT_EQ(ready.status, 0) << Diagnose(ready);
  EXPECT_EQ(Task(ready.out, "List the hosts that are not ready"),
            "ok: [alpha] => {\n    \"msg\": \"Every host is ready.\"\n}\n")
      << ready.out;
}

// Without a release key the role refuses to run anything, unless told to
// run an unverified installer by its long name (a "false" or "no" from -e,
// a string, is no yes); then it installs. A batch whose hosts would decide
// differently is refused whole, whichever host comes first: the release is
// verified once for the batch.
TEST_F(FleetE2E, NoKeyRefusedUnlessTheInsecureSettingIsGiven) {
  Fleet fleet;
  const std::vector<Host> hosts = {{"alpha", 2201, ""}, {"beta", 2202, ""}};
  const std::string no_key = "brinkvale_release_key=";
  const std::string together = R"({"brinkvale_rollout": 2})";
  for (const char* setting : {"", "false", "no"}) {
    SCOPED_TRACE(setting);
    std::vector<std::string> extra = {no_key, together};
    if (*setting) extra.push_back(fmt::format("brinkvale_insecure_run_unverified_installer={}", setting));
    ProcessResult refused = fleet.Playbook(hosts, "install.yml", extra);
    EXPECT_EQ(refused.status, 2) << Diagnose(refused);
    EXPECT_NE(Task(refused.out, "Refuse to run an installer nobody verifies")
                  .find("brinkvale_release_key is not set: set it to the vendor's release key"),
              std::string::npos)
        << refused.out;
  }
  fleet.HostVars("alpha", "brinkvale_insecure_run_unverified_installer: true\n");
  ProcessResult mixed = fleet.Playbook(hosts, "install.yml", {no_key, together});
  EXPECT_EQ(mixed.status, 2) << Diagnose(mixed);
  EXPECT_NE(Task(mixed.out, "Refuse a batch whose hosts trust differently")
                .find("The hosts of this batch differ in brinkvale_release_key or "
                      "brinkvale_insecure_run_unverified_installer, and the release is verified once for the whole "
                      "batch: beta (refused); alpha (unverified)."),
            std::string::npos)
      << mixed.out;
  for (const char* host : {"alpha", "beta"}) ExpectNothingInstalled(fleet, host);

  ProcessResult insecure = fleet.Playbook(
      hosts, "install.yml",
      {no_key, "brinkvale_insecure_run_unverified_installer=true", "brinkvale_wait_until_free=false", together});
  ASSERT_EQ(insecure.status, 0) << Diagnose(insecure);
  EXPECT_EQ(Sorted(Task(insecure.out, kWait)), "skipping: [alpha]\nskipping: [beta]\n") << insecure.out;
  for (const char* host : {"alpha", "beta"}) {
    ExpectInstalled(fleet, host);
    ExpectInstallerAt(fleet, host, "/usr/local/sbin/brinkvale-installer");
  }
}

const std::string kUserData = kSource + "/deploy/cloud-init/user-data.yaml";

// cloud-init's own schema check, run in a checkout as docs/fleet.md shows
// it, accepts the user data (and is no rubber stamp: a write_files entry
// without a path is refused).
TEST(CloudInitUserData, PassesTheSchemaCheck) {
  const std::vector<std::string> shown = test::ShownCommands("docs/fleet.md");
  ASSERT_EQ(shown.size(), 1u);
  test::ProcessOptions in_checkout;
  in_checkout.dir = kSource;
  ProcessResult valid = test::RunProcess({"bash", "-c", shown[0]}, in_checkout);
  ASSERT_NE(valid.status, 127) << "cloud-init is missing: run scripts/setup\n" << valid.err;
  EXPECT_EQ(valid.status, 0) << Diagnose(valid);
  EXPECT_EQ(valid.out, "Valid cloud-config: deploy/cloud-init/user-data.yaml\n");

  test::TempDir tmp;
  std::string broken = ReadFile(kUserData).value_or("");
  size_t path = broken.find("  - path: /usr/local/sbin/brinkvale-first-boot\n    owner:");
  ASSERT_NE(path, std::string::npos);
  broken.replace(path, broken.find("owner:", path) - path, "  - ");
  test::WriteText(tmp.path() + "/user-data.yaml", broken);
  ProcessResult invalid = test::RunProcess({"cloud-init", "schema", "--config-file", tmp.path() + "/user-data.yaml"});
  EXPECT_EQ(invalid.status, 1) << Diagnose(invalid);
  EXPECT_NE(invalid.err.find("write_files.0: 'path' is a required property"), std::string::npos) << Diagnose(invalid);
}

// The user data as the vendor sets it: the release key (the test build's
// unless key is given; kShippedKey keeps the file's placeholder), and two
// seconds between the install's tries.
const char kShippedKey[] = "(as shipped)";
std::string UserData(const std::string& dir, const std::string& key = test::TestReleaseKey().public_key) {
  std::string text = ReadFile(kUserData).value_or("");
  const std::string placeholder = "key='RW-set-the-vendor-release-key-here'", pause = "pause=120\n";
  EXPECT_NE(text.find(placeholder), std::string::npos);
  EXPECT_NE(text.find(pause), std::string::npos);
  if (key != kShippedKey) text.replace(text.find(placeholder), placeholder.size(), "key='" + key + "'");
  text.replace(text.find(pause), pause.size(), "pause=2\n");
  test::WriteText(dir + "/user-data.yaml", text);
  return dir + "/user-data.yaml";
}

class CloudInitUserDataE2E : public FleetE2E {};

// cloud-init's first boot with the user data (testing/fleet/first-boot.py on
// a fleet host): the script lands, downloads the installer with the signed
// list, checks both and installs; the logs keep the run and the status
// line; a second boot finds everything installed.
TEST_F(CloudInitUserDataE2E, FirstBootChecksThenInstallsAndLogs) {
  Fleet fleet;
  test::TempDir tmp;
  const std::string user_data = UserData(tmp.path());
  ProcessResult run = fleet.Run({{"alpha", 2201, ""}}, {"bash", "-c",
                                                        fmt::format("{0}; echo \"first: $?\"\n"
                                                                    "{0}; echo \"second: $?\"\n",
                                                                    fleet.FirstBoot(2201, user_data))});
  ASSERT_EQ(run.status, 0) << Diagnose(run);
  EXPECT_EQ(run.out, "first: 0\nsecond: 0\n");
  EXPECT_EQ(ReadFile(fleet.Written("alpha", "/var/log/cloud-init-output.log")).value_or(""),
            "brinkvale-installer install exited with status 0\n"
            "brinkvale-installer install exited with status 0\n");
  ExpectInstalled(fleet, "alpha");
  ExpectInstallerAt(fleet, "alpha", "/usr/local/sbin/brinkvale-installer");
  ErrorOr<struct stat> script = Stat(fleet.Written("alpha", "/usr/local/sbin/brinkvale-first-boot"));
  ASSERT_TRUE(script);
  EXPECT_EQ(script->st_mode & 07777, 0755u);
  std::string log = ReadFile(fleet.Written("alpha", "/var/log/brinkvale-install.log")).value_or("");
  EXPECT_TRUE(log.starts_with("brinkvale-first-boot: ")) << log;
  EXPECT_NE(log.find("Signature and comment signature verified\n"), std::string::npos) << log;
  EXPECT_NE(log.find("bin/brinkvale-installer: OK\n"), std::string::npos) << log;
  size_t done = log.find("\033[36mDone.\033[0m\nbrinkvale-installer install exited with status 0\n");
  ASSERT_NE(done, std::string::npos) << log;
  EXPECT_TRUE(
      log.ends_with("\033[36mAll brinkvale components are already installed. Continue using Brinkvale."
                    "\033[0m\nbrinkvale-installer install exited with status 0\n"))
      << log;
}

// A release that must not be installed, or a key that must not pass, taken
// by both roads at once: the role on alpha, cloud-init's first boot on beta.
// Each stops before the installer runs (but the last row, where only the
// installer can tell), with the reason in Ansible's output and in
// cloud-init's log.
struct Refusal {
  const char* name;
  const char* tamper;  // bash, run in the release's releases/ directory after signing
  enum { kTestKey, kOtherKey, kNoKey } key;
  const char* role_task;  // the task that fails on alpha, and what it says
  const char* role_says;
  const char* boot_says;  // cloud-init's log ends with this
};

const Refusal kRefusals[] = {
    {"TamperedInstaller", "printf '#!/bin/sh\\necho attacker\\n' >bin/brinkvale-installer", Refusal::kTestKey,
     "Download brinkvale-installer",
     "\"msg\": \"The checksum for /usr/local/sbin/.brinkvale-installer.download did not match ",
     "brinkvale-first-boot: the pre-run check failed: grep ' bin/brinkvale-installer$' SHA256SUMS | sha256sum -c\n"
     "bin/brinkvale-installer: FAILED\n"
     "sha256sum: WARNING: 1 computed checksum did NOT match\n"},
    // The executable swapped and its entry in the list changed to match: the
    // signature no longer holds.
    {"TamperedExecutableAndList",
     "printf '#!/bin/sh\\necho attacker\\n' >bin/brinkvale-server && "
     "sed -i \"s|^# size [0-9]* bin/brinkvale-server\\$|# size $(stat -c %s bin/brinkvale-server) "
     "bin/brinkvale-server|;"
     " s|^[0-9a-f]\\{64\\}  bin/brinkvale-server\\$|$(sha256sum bin/brinkvale-server)|\" SHA256SUMS",
     Refusal::kTestKey, "Verify SHA256SUMS with the release key", "Signature verification failed",
     "Signature verification failed\n"},
    {"SignedByAnotherKey", "true", Refusal::kOtherKey, "Verify SHA256SUMS with the release key",
     "but the key id in the public key is ", "but the key id in the public key is "},
    // An old release replayed: signed again with the test key, with an expiry
    // long past, and with one spelt otherwise, which the installer refuses.
    {"Expired",
     "minisign -S -s \"$SECRET_KEY\" -m SHA256SUMS -t \"$(printf 'timestamp:1000000000\\texpires:1000000001\\tfile:"
     "SHA256SUMS')\" >/dev/null",
     Refusal::kTestKey, "Refuse an expired release",
     "\"msg\": \"unable to verify https://releases.brinkvale.io/releases/SHA256SUMS: expired at 2001-09-09 01:46:41 "
     "UTC\"",
     "brinkvale-first-boot: the pre-run check failed: the signed comment's expiry\n"
     "SHA256SUMS: expired at 2001-09-09 01:46:41 UTC\n"},
    {"ExpirySpeltOtherwise",
     "minisign -S -s \"$SECRET_KEY\" -m SHA256SUMS -t \"$(printf 'timestamp:1000000000\\tExpires:99999999999')\" "
     ">/dev/null",
     Refusal::kTestKey, "Refuse an expired release", "malformed expiry \\\"Expires:99999999999\\\"",
     "SHA256SUMS: malformed expiry \"Expires:99999999999\"\n"},
    {"NoKey", "true", Refusal::kNoKey, "Refuse to run an installer nobody verifies", "brinkvale_release_key is not set",
     "base64 conversion failed - was an actual public key given?\n"},
    // The list untouched: the pre-run check passes, and the installer, which
    // trusts the key, refuses the executable and installs nothing.
    {"TamperedExecutable", "printf '#!/bin/sh\\necho attacker\\n' >bin/brinkvale-server", Refusal::kTestKey,
     "Show the installer's report", "unable to verify downloaded file: bin/brinkvale-server ",
     "brinkvale-installer install exited with status 1\n"},
};

class RefusalE2E : public FleetE2E, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusalE2E, StopsBeforeRunningWhatItCannotVerify) {
  const Refusal& row = GetParam();
  Fleet fleet;
  test::TempDir tmp;
  test::ProcessOptions in_releases;
  in_releases.dir = fleet.releases();
  in_releases.env = {"SECRET_KEY=" + test::TestReleaseKey().secret_path};
  ProcessResult tampered = test::RunProcess({"bash", "-c", row.tamper}, in_releases);
  ASSERT_EQ(tampered.status, 0) << Diagnose(tampered);
  std::string key = test::TestReleaseKey().public_key;
  if (row.key == Refusal::kOtherKey) key = test::NewSigningKey(tmp.path(), "other").public_key;
  std::vector<std::string> role = fleet.PlaybookCommand(
      "install.yml", {row.key == Refusal::kNoKey ? "brinkvale_release_key=" : "brinkvale_release_key=" + key},
      {"--limit", "alpha"});
  std::string script;
  for (const std::string& arg : role) script += ShellQuote(arg) + " ";
  script += "; echo \"playbook: $?\"; " +
            fleet.FirstBoot(2202, UserData(tmp.path(), row.key == Refusal::kNoKey ? kShippedKey : key)) +
            "; echo \"first boot: $?\"";
  // alpha has an earlier installer, which a refused download must leave in
  // place: no other file ever lies at its path.
  const std::string installed = fleet.Written("alpha", "/usr/local/sbin/brinkvale-installer");
  const std::string earlier = "#!/bin/sh\necho an earlier installer\n";
  ASSERT_TRUE(MkdirAll(installed.substr(0, installed.rfind('/'))));
  test::WriteText(installed, earlier, 0755);
  ProcessResult run = fleet.Run({{"alpha", 2201, ""}, {"beta", 2202, ""}}, {"bash", "-c", script});
  ASSERT_EQ(run.status, 0) << Diagnose(run);
  EXPECT_NE(run.out.find("playbook: 2\n"), std::string::npos) << run.out;
  EXPECT_TRUE(run.out.ends_with("first boot: 1\n")) << run.out;

  EXPECT_NE(Task(run.out, row.role_task).find(row.role_says), std::string::npos) << run.out;
  EXPECT_EQ(Task(run.out, "Run brinkvale-installer install").starts_with("(no task"),
            std::string(row.name) != "TamperedExecutable")
      << run.out;
  std::string boot_log = ReadFile(fleet.Written("beta", "/var/log/cloud-init-output.log")).value_or("");
  if (std::string(row.name) == "TamperedExecutable") {
    // Tried three times, as a busy package manager would be.
    EXPECT_EQ(boot_log, std::string(row.boot_says)) << boot_log;
    std::string log = ReadFile(fleet.Written("beta", "/var/log/brinkvale-install.log")).value_or("");
    EXPECT_NE(log.find(row.role_says), std::string::npos) << log;
    for (const char* host : {"alpha", "beta"}) {
      EXPECT_FALSE(Stat(fleet.Written(host, "/var/lib/brinkvale/bin/brinkvale-server"))) << host;
    }
    return;
  }
  EXPECT_NE(boot_log.find("brinkvale-first-boot: the pre-run check failed: "), std::string::npos) << boot_log;
  EXPECT_NE(boot_log.find(row.boot_says), std::string::npos) << boot_log;
  EXPECT_TRUE(boot_log.ends_with("brinkvale-first-boot: brinkvale-installer was not run\n")) << boot_log;
  ExpectNothingInstalled(fleet, "beta");
  EXPECT_EQ(ReadFile(installed).value_or(""), earlier);
  EXPECT_EQ(test::Names(fleet.Written("alpha", "/usr/local/sbin")),
            (std::vector<std::string>{"apt-get", "brinkvale-installer"}));
  for (const char* path : {"/var/lib/brinkvale", "/var/log/package-manager.log"}) {
    EXPECT_FALSE(Stat(fleet.Written("alpha", path))) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Releases, RefusalE2E, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brinkvale
