// The fleet recipes in deploy/: the Ansible playbooks, run over real SSH
// against hosts that each have their own /etc, /root, /run, /usr/local,
// /var/lib and /var/log (testing/fleet.sh), and the cloud-init user data,
// checked by cloud-init's own schema check and by running its first-boot
// script on such a host. The installer is the static one in dist/; each
// host's package manager is a recording stand-in.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "base/files.h"
#include "testing/demo_release.h"
#include "testing/install_reports.h"
#include "testing/release_root.h"
#include "testing/sandbox.h"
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

// NAME:PORT[:OPTION...], as testing/fleet.sh takes it.
struct Host {
  std::string name;
  int port;
  std::string options;
};

// A release (demo executables, a small web bundle, the stand-in nginx
// source and the static installer) and a fleet of hosts whose layers
// persist across runs.
class Fleet {
 public:
  Fleet() {
    const std::string& t = tmp_.path();
    test::MakeDemoRelease(t, site(), kSource + "/testing/tiny-nginx-source", installer());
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
    options.timeout = std::chrono::seconds(600);
    return test::RunProcess(argv, options);
  }

  // ansible-playbook with the settings of extra (-e NAME=VALUE) and flags.
  ProcessResult Playbook(const std::vector<Host>& hosts, const std::string& playbook,
                         const std::vector<std::string>& extra = {}, const std::vector<std::string>& flags = {}) const {
    std::vector<std::string> command = {"ansible-playbook",
                                        "-i",
                                        inventory(),
                                        playbook,
                                        "-e",
                                        "brinkvale_installer_source=" + installer(),
                                        "-e",
                                        "brinkvale_poll_interval=1"};
    for (const std::string& setting : extra) {
      command.push_back("-e");
      command.push_back(setting);
    }
    command.insert(command.end(), flags.begin(), flags.end());
    return Run(hosts, command);
  }

  // The inventory's group_vars for group (the inventory's one group is "fleet").
  void GroupVars(const std::string& group, const std::string& yaml) const {
    ASSERT_TRUE(MkdirAll(state() + "/group_vars"));
    test::WriteText(fmt::format("{}/group_vars/{}.yml", state(), group), yaml);
  }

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
  // The release the fleet serves is unsigned.
  static std::string installer() { return test::ReleaseDist() + "/" + test::kUnverifiedInstaller; }

 private:
  std::string site() const { return tmp_.path() + "/site"; }

  static void Must(const std::vector<std::string>& argv) {
    ProcessResult r = test::RunProcess(argv);
    ASSERT_EQ(r.status, 0) << argv[0] << "\n" << Diagnose(r);
  }

  test::TempDir tmp_;
};

// The lines Ansible printed for one task of the role (or else of the play),
// up to the next task or the recap.
std::string Task(const std::string& out, const std::string& name) {
  size_t at = out.find("TASK [brinkvale_installer : " + name + "]");
  if (at == std::string::npos) at = out.find("TASK [" + name + "]");
  if (at == std::string::npos) return "(no task " + name + ")";
  at = out.find('\n', at) + 1;
  size_t end = std::min(out.find("\nTASK [", at), out.find("\nPLAY", at));
  return out.substr(at, end == std::string::npos ? std::string::npos : end - at);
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

// The recap of a host of install.yml that was not stopped: the batch's first
// host also skips the stop's message, which runs once per batch.
std::string InstallRecap(const std::string& host, int changed, const std::string& first = "alpha") {
  return fmt::format("ok=7 changed={} unreachable=0 failed=0 skipped={} rescued=0 ignored=0", changed,
                     host == first ? 4 : 3);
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

void ExpectUntouched(const Fleet& fleet, const std::string& host) {
  SCOPED_TRACE(host);
  for (const char* path : {"/usr/local/sbin/brinkvale-installer", "/var/lib/brinkvale", "/root/.ansible",
                           "/var/log/package-manager.log"}) {
    EXPECT_FALSE(Stat(fleet.Written(host, path))) << path;
  }
}

// Every fleet case runs the static installer from dist/.
class FleetE2E : public test::ReleaseBuildTest {};

// First run: on every host the installer lands root-owned 0755 and installs
// all it has, after a held dpkg lock and a running cloud-init were waited
// for; second run: every host ok, nothing run again.
TEST_F(FleetE2E, RollsOutThenFindsEverythingInstalled) {
  Fleet fleet;
  const std::vector<Host> first_boot = {
      {"alpha", 2201, "lock-held"}, {"beta", 2202, "cloud-init"}, {"gamma", 2203, ""}};
  auto started = std::chrono::steady_clock::now();
  ProcessResult first = fleet.Playbook(first_boot, "install.yml");
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ::testing::Test::RecordProperty("first_rollout_seconds", fmt::format("{:.1f}", seconds));
  ASSERT_EQ(first.status, 0) << Diagnose(first);
  EXPECT_NE(Task(first.out, "Wait for cloud-init to finish")
                .find("FAILED - RETRYING: [beta]: Wait for cloud-init to finish (1800 retries left).\n"),
            std::string::npos)
      << first.out;
  EXPECT_NE(Task(first.out, "Wait until no package manager holds its lock")
                .find("FAILED - RETRYING: [alpha]: Wait until no package manager holds its lock"),
            std::string::npos)
      << first.out;
  for (const char* host : {"alpha", "beta", "gamma"}) {
    EXPECT_NE(Task(first.out, "Run brinkvale-installer install").find(fmt::format("changed: [{}]\n", host)),
              std::string::npos)
        << first.out;
    EXPECT_EQ(Recap(first.out, host), InstallRecap(host, 2)) << first.out;
    ExpectInstalled(fleet, host);
    ErrorOr<struct stat> copied = Stat(fleet.Written(host, "/usr/local/sbin/brinkvale-installer"));
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->st_mode & 07777, 0755u);
    EXPECT_EQ(copied->st_uid, 0u);
    EXPECT_EQ(copied->st_gid, 0u);
    EXPECT_EQ(ReadFile(fleet.Written(host, "/usr/local/sbin/brinkvale-installer")).value_or("copied"),
              ReadFile(Fleet::installer()).value_or("built"));
  }
  // The stand-ins noted when they let go: before the package manager ran.
  EXPECT_EQ(fleet.PackageManagerLog("alpha"), std::string("dpkg lock released\n") + kAptGetCalls);
  EXPECT_EQ(fleet.PackageManagerLog("beta"), std::string("cloud-init finished\n") + kAptGetCalls);
  EXPECT_EQ(fleet.PackageManagerLog("gamma"), kAptGetCalls);

  const std::vector<Host> settled = {{"alpha", 2201, ""}, {"beta", 2202, ""}, {"gamma", 2203, ""}};
  ProcessResult second = fleet.Playbook(settled, "install.yml");
  ASSERT_EQ(second.status, 0) << Diagnose(second);
  EXPECT_EQ(second.out.find("RETRYING"), std::string::npos) << second.out;
  for (const char* host : {"alpha", "beta", "gamma"}) {
    EXPECT_NE(Task(second.out, "Run brinkvale-installer install").find(fmt::format("ok: [{}]\n", host)),
              std::string::npos)
        << second.out;
    EXPECT_EQ(Recap(second.out, host), InstallRecap(host, 0)) << second.out;
  }
  EXPECT_EQ(fleet.PackageManagerLog("gamma"), kAptGetCalls);
}

const char kReport[] =
    R"(        "Step 2: brinkvale-server install",
        "  Server           PASS brinkvale-server not found; installing latest",
        "  Download         FAIL unable to download latest server: unable to download file: GET https://releases.brinkvale.io/releases/bin/brinkvale-server: Failed to connect to releases.brinkvale.io port 443 after )";
const char kReportEnd[] =
    R"(        "",
        "Install stopped because brinkvale-server could not be installed.",
        "--- standard error",
        "Step 2: brinkvale-server install failed"
    ]
}
)";
const char kFailed[] =
    R"(fatal: [beta]: FAILED! => {"changed": false, "msg": "brinkvale-installer install exited with status 1: Step 2: brinkvale-server install failed"})";

const std::vector<Host> kBadBeta = {{"alpha", 2201, ""}, {"beta", 2202, "bad-release"}, {"gamma", 2203, ""}};

// beta cannot reach the release server: it fails with the installer's report
// and error in Ansible's output, while the others in its batch complete.
TEST_F(FleetE2E, FailedHostShowsTheInstallersErrorWhileTheOthersFinish) {
  Fleet fleet;
  ProcessResult run = fleet.Playbook(kBadBeta, "install.yml");
  EXPECT_EQ(run.status, 2) << Diagnose(run);
  std::string task = Task(run.out, "Show the installer's report");
  size_t start = task.find("ok: [beta] => {\n"), end = task.find("\n}\n", start);
  ASSERT_NE(end, std::string::npos) << task;
  std::string report = task.substr(start, end + 3 - start);
  EXPECT_TRUE(report.starts_with("ok: [beta] => {\n    \"msg\": [\n        \"Installing brinkvale components\",\n"))
      << report;
  EXPECT_NE(report.find(kReport), std::string::npos) << report;
  EXPECT_TRUE(report.ends_with(kReportEnd)) << report;
  EXPECT_NE(Task(run.out, "Mark the host failed").find(kFailed), std::string::npos) << run.out;
  EXPECT_EQ(Recap(run.out, "beta"), "ok=8 changed=1 unreachable=0 failed=1 skipped=0 rescued=0 ignored=0") << run.out;
  // The batch was all three hosts: alpha says why no later batch starts.
  EXPECT_EQ(Task(run.out, "Say why the rollout ends"),
            "ok: [alpha] => {\n"
            "    \"msg\": \"1 of 3 hosts of this batch failed, more than 0%: no later batch is started.\"\n"
            "}\n")
      << run.out;
  EXPECT_EQ(Recap(run.out, "alpha"), "ok=8 changed=2 unreachable=0 failed=0 skipped=3 rescued=0 ignored=0") << run.out;
  EXPECT_EQ(Recap(run.out, "gamma"), InstallRecap("gamma", 2)) << run.out;
  for (const char* host : {"alpha", "gamma"}) ExpectInstalled(fleet, host);
  EXPECT_FALSE(Stat(fleet.Written("beta", "/var/lib/brinkvale/bin/brinkvale-server")));
}

// With no failure tolerated, beta's failure ends the rollout with its batch:
// alpha (before it, or beside it) is installed, gamma after it is not
// touched. Two at a time shows the percentage at work, beyond Ansible's own
// stop when a whole batch fails.
class FleetStopE2E : public test::ReleaseBuildTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FleetStopE2E, FailedBatchLeavesTheNextUntouched) {
  Fleet fleet;
  ProcessResult run = fleet.Playbook(
      kBadBeta, "install.yml", {std::string("brinkvale_batch_size=") + GetParam(), "brinkvale_max_fail_percentage=0"});
  EXPECT_EQ(run.status, 2) << Diagnose(run);
  EXPECT_NE(run.out.find(kFailed), std::string::npos) << run.out;
  if (std::string(GetParam()) == "2") {
    // alpha and beta: one of two failed, more than none.
    EXPECT_EQ(Task(run.out, "Say why the rollout ends"),
              "ok: [alpha] => {\n"
              "    \"msg\": \"1 of 2 hosts of this batch failed, more than 0%: no later batch is started.\"\n"
              "}\n")
        << run.out;
    EXPECT_EQ(Recap(run.out, "alpha"), "ok=8 changed=2 unreachable=0 failed=0 skipped=3 rescued=0 ignored=0")
        << run.out;
  } else {
    EXPECT_EQ(Recap(run.out, "alpha"), InstallRecap("alpha", 2)) << run.out;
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
      fleet.Playbook(kBadBeta, "install.yml", {"brinkvale_batch_size=2", "brinkvale_max_fail_percentage=50"});
  EXPECT_EQ(run.status, 2) << Diagnose(run);
  EXPECT_NE(run.out.find(kFailed), std::string::npos) << run.out;
  EXPECT_EQ(Task(run.out, "Say why the rollout ends"), "skipping: [alpha]\n") << run.out;
  EXPECT_EQ(Recap(run.out, "gamma"), InstallRecap("gamma", 2, "gamma")) << run.out;
  for (const char* host : {"alpha", "gamma"}) ExpectInstalled(fleet, host);
}

INSTANTIATE_TEST_SUITE_P(BatchSizes, FleetStopE2E, ::testing::Values("1", "2"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "1" ? "OneAtATime" : "TwoAtATime";
                         });

// The check play runs only the readiness check: the host with no route to
// the network check's address is listed, with the check's own words, and
// marked failed; nothing is installed anywhere.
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
  EXPECT_EQ(Recap(run.out, "gamma"), "ok=4 changed=1 unreachable=0 failed=1 skipped=1 rescued=0 ignored=0") << run.out;
  for (const char* host : {"alpha", "beta", "gamma"}) {
    EXPECT_TRUE(Stat(fleet.Written(host, "/usr/local/sbin/brinkvale-installer"))) << host;
    EXPECT_FALSE(Stat(fleet.Written(host, "/var/lib/brinkvale"))) << host;
  }
  EXPECT_EQ(Recap(run.out, "alpha"), "ok=4 changed=1 unreachable=0 failed=0 skipped=3 rescued=0 ignored=0") << run.out;
  EXPECT_EQ(Recap(run.out, "beta"), "ok=3 changed=1 unreachable=0 failed=0 skipped=3 rescued=0 ignored=0") << run.out;
}

// A setting in the inventory's group_vars reaches the group's hosts (the
// role's defaults give way to it); a setting of the wrong type stops the run
// before any host is touched; --check --diff changes nothing and says what
// the install would do; beta, where root may not log in, is installed through
// a user with sudo (ansible_become=true).
TEST_F(FleetE2E, GroupSettingCheckModeAndSudoUser) {
  Fleet fleet;
  const std::string path = "/usr/local/sbin/brinkvale-installer-fleet";
  fleet.GroupVars("fleet", "brinkvale_installer_path: " + path + "\n");
  const std::vector<Host> hosts = {{"alpha", 2201, ""}, {"beta", 2202, "sudo-user"}};
  const std::vector<std::string> dry_run = {"--check", "--diff"};
  auto expect_nothing_installed = [&](const std::string& host) {
    SCOPED_TRACE(host);
    for (const std::string& where : {path, std::string("/usr/local/sbin/brinkvale-installer"),
                                     std::string("/var/lib/brinkvale"), std::string("/var/log/package-manager.log")}) {
      EXPECT_FALSE(Stat(fleet.Written(host, where))) << where;
    }
  };

  ProcessResult wrong = fleet.Playbook(hosts, "install.yml", {"brinkvale_cloud_init_timeout=soon"});
  EXPECT_EQ(wrong.status, 2) << Diagnose(wrong);
  EXPECT_NE(wrong.out.find("argument 'brinkvale_cloud_init_timeout' is of type <class 'str'> and we were unable to "
                           "convert to int: <class 'str'> cannot be converted to an int"),
            std::string::npos)
      << wrong.out;
  for (const char* host : {"alpha", "beta"}) expect_nothing_installed(host);

  ProcessResult dry = fleet.Playbook(hosts, "install.yml", {}, dry_run);
  ASSERT_EQ(dry.status, 0) << Diagnose(dry);
  for (const char* host : {"alpha", "beta"}) {
    EXPECT_NE(Task(dry.out, "Copy brinkvale-installer").find(fmt::format("changed: [{}]\n", host)), std::string::npos)
        << dry.out;
    EXPECT_NE(Task(dry.out, "Say what the install would do")
                  .find(fmt::format("ok: [{}] => {{\n    \"msg\": \"Would wait for cloud-init's first boot and for the "
                                    "package manager's lock, then run {} install\"\n}}\n",
                                    host, path)),
              std::string::npos)
        << dry.out;
    expect_nothing_installed(host);
  }

  ProcessResult real = fleet.Playbook(hosts, "install.yml");
  ASSERT_EQ(real.status, 0) << Diagnose(real);
  for (const char* host : {"alpha", "beta"}) {
    EXPECT_NE(Task(real.out, "Run brinkvale-installer install").find(fmt::format("changed: [{}]\n", host)),
              std::string::npos)
        << real.out;
    ExpectInstalled(fleet, host);
    ErrorOr<struct stat> copied = Stat(fleet.Written(host, path));
    ASSERT_TRUE(copied) << host;
    EXPECT_EQ(copied->st_uid, 0u) << host;
    EXPECT_FALSE(Stat(fleet.Written(host, "/usr/local/sbin/brinkvale-installer"))) << host;
  }

  // Once installed, a dry run finds the installer in place.
  ProcessResult settled = fleet.Playbook(hosts, "install.yml", {}, dry_run);
  ASSERT_EQ(settled.status, 0) << Diagnose(settled);
  for (const char* host : {"alpha", "beta"}) {
    EXPECT_NE(Task(settled.out, "Copy brinkvale-installer").find(fmt::format("ok: [{}]\n", host)), std::string::npos)
        << settled.out;
    EXPECT_EQ(fleet.PackageManagerLog(host), kAptGetCalls) << host;
  }
  // The readiness check only looks, so check mode runs it with the installer in place.
  ProcessResult ready = fleet.Playbook(hosts, "check.yml", {}, {"--check"});
  ASSERT_EQ(ready.status, 0) << Diagnose(ready);
  EXPECT_EQ(Task(ready.out, "List the hosts that are not ready"),
            "ok: [alpha] => {\n    \"msg\": \"Every host is ready.\"\n}\n")
      << ready.out;
}

const std::string kUserData = kSource + "/deploy/cloud-init/user-data.yaml";

// cloud-init's own schema check accepts the user data (and is no rubber
// stamp: a write_files entry without a path is refused).
TEST(CloudInitUserData, PassesTheSchemaCheck) {
  ProcessResult valid = test::RunProcess({"cloud-init", "schema", "--config-file", kUserData});
  ASSERT_NE(valid.status, 127) << "cloud-init is missing: run scripts/setup\n" << valid.err;
  EXPECT_EQ(valid.status, 0) << Diagnose(valid);
  EXPECT_EQ(valid.out, "Valid cloud-config: " + kUserData + "\n");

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

class CloudInitUserDataE2E : public test::ReleaseBuildTest {};

// What cloud-init does with the user data at first boot, done by hand on a
// fleet host: write_files puts the script in place, runcmd runs it. It
// fetches the installer from the release server and installs; the log keeps
// the run and the status line; a second run finds everything installed.
TEST_F(CloudInitUserDataE2E, FirstBootScriptInstallsAndLogs) {
  Fleet fleet;
  test::TempDir tmp;
  const std::string script = tmp.path() + "/first-boot";
  ProcessResult extracted = test::RunProcess({"python3", "-c",
                                              "import sys, yaml\n"
                                              "data = yaml.safe_load(open(sys.argv[1]))\n"
                                              "entry = data['write_files'][0]\n"
                                              "assert data['runcmd'] == [[entry['path']]], data['runcmd']\n"
                                              "print(entry['path'])\n"
                                              "open(sys.argv[2], 'w').write(entry['content'])\n",
                                              kUserData, script});
  ASSERT_EQ(extracted.status, 0) << Diagnose(extracted);
  ASSERT_EQ(extracted.out, "/usr/local/sbin/brinkvale-first-boot\n");
  const std::string ssh = fmt::format(
      "ssh -i {0}/id_ed25519 -o BatchMode=yes -o UserKnownHostsFile={0}/known_hosts -o StrictHostKeyChecking=yes -p "
      "2201 "
      "root@127.0.0.1",
      ShellQuote(fleet.state()));
  const std::string boot = fmt::format(
      "{0} 'cat >/usr/local/sbin/brinkvale-first-boot && chmod 755 /usr/local/sbin/brinkvale-first-boot' <{1}\n"
      "{0} /usr/local/sbin/brinkvale-first-boot; echo \"first: $?\"\n"
      "{0} /usr/local/sbin/brinkvale-first-boot; echo \"second: $?\"\n",
      ssh, ShellQuote(script));
  ProcessResult run = fleet.Run({{"alpha", 2201, ""}}, {"bash", "-c", boot});
  ASSERT_EQ(run.status, 0) << Diagnose(run);
  EXPECT_EQ(run.out,
            "brinkvale-installer install exited with status 0\nfirst: 0\n"
            "brinkvale-installer install exited with status 0\nsecond: 0\n");
  ExpectInstalled(fleet, "alpha");
  EXPECT_EQ(ReadFile(fleet.Written("alpha", "/usr/local/sbin/brinkvale-installer")).value_or("fetched"),
            ReadFile(Fleet::installer()).value_or("built"));
  std::string log = ReadFile(fleet.Written("alpha", "/var/log/brinkvale-install.log")).value_or("");
  EXPECT_TRUE(log.starts_with("brinkvale-first-boot: ")) << log;
  size_t done = log.find("\033[36mDone.\033[0m\nbrinkvale-installer install exited with status 0\n");
  ASSERT_NE(done, std::string::npos) << log;
  EXPECT_TRUE(
      log.ends_with("\033[36mAll brinkvale components are already installed. Continue using Brinkvale."
                    "\033[0m\nbrinkvale-installer install exited with status 0\n"))
      << log;
}

}  // namespace
}  // namespace brinkvale
