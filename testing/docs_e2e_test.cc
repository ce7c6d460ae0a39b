// The commands docs/*.md show that need root, the network or an install,
// run as written there inside a sandbox (a private network namespace with
// the install roots under overlays) against the demo release, signed with
// the test key and served as releases.brinkvale.io.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/demo_release.h"
#include "testing/docs.h"
#include "testing/sandbox.h"
#include "testing/signing.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"
#include "testing/tree.h"

namespace brinkvale::test {
namespace {

const std::string kSource = BRINKVALE_SOURCE_DIR;

// The demo release, signed with the test key (expiring in a day) and
// carrying the installer that trusts it, in a sandbox where it is served
// as releases.brinkvale.io with a certificate the system trusts.
class ServedRelease {
 public:
  enum class Served { kYes, kNo };

  ServedRelease() {
    const std::string& t = tmp_.path();
    release_ = t + "/release";
    MakeDemoRelease(t, release_, kSource + "/testing/tiny-nginx-source", BRINKVALE_SIGNED_INSTALLER_PATH,
                    {"--sign-key", TestReleaseKey().secret_path, "--expires-days", "1"});
    state_ = t + "/server";
    ProcessResult prepared = RunProcess(
        {kSource + "/release/release-server.sh", "--root", release_, "--port", "443", "--dir", state_, "--prepare"});
    EXPECT_EQ(prepared.status, 0) << Diagnose(prepared);
    // The package manager: the stand-in that records and succeeds.
    std::filesystem::create_directories(t + "/bin");
    std::filesystem::create_symlink(kSource + "/testing/package-manager", t + "/bin/apt-get");
    std::filesystem::create_directories(t + "/home");
  }

  // Runs script with bash as root in the sandbox, with 1.1.1.1:53
  // answering and site (by default the release; a directory that holds
  // releases/) served, unless served says otherwise; HOME is a directory of
  // the test's.
  ProcessResult Run(const std::string& script, const std::string& site = "", Served served = Served::kYes) const {
    SandboxRun run;
    run.argv = {"bash", "-c", script};
    run.resolver = true;
    run.hosts = "127.0.0.1 releases.brinkvale.io\n";
    run.extra_ca = state_ + "/ca.pem";
    if (served == Served::kYes) {
      run.setup =
          fmt::format("sandbox_release_server {} {}\n", ShellQuote(site.empty() ? release_ : site), ShellQuote(state_));
    }
    run.env = {"PATH=" + tmp_.path() + "/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
               "HOME=" + tmp_.path() + "/home"};
    run.timeout = std::chrono::seconds(240);
    return sandbox_.Run(run);
  }

  // A new empty directory for a script to work in.
  std::string Scratch(const std::string& name) const {
    const std::string dir = tmp_.path() + "/" + name;
    std::filesystem::create_directories(dir);
    return dir;
  }
  const Sandbox& sandbox() const { return sandbox_; }

 private:
  TempDir tmp_;
  Sandbox sandbox_;
  std::string release_, state_;
};

std::string Joined(const std::vector<std::string>& blocks) {
  std::string script;
  for (const std::string& block : blocks) script += block;
  return script;
}

// The administrator's first run, as docs/administering.md shows it: fetch
// the installer with the signed list, check both, make it executable, see
// the key it trusts, run check, then install.
TEST(DocsE2E, AnAdministratorChecksTheInstallerThenRunsItAsShown) {
  ServedRelease release;
  const std::string key = TestReleaseKey().public_key;
  const std::string script = "set -e\ncd " + ShellQuote(release.Scratch("admin")) + "\n" +
                             ReplaceAll(Joined(ShownCommands("docs/administering.md")), "RW…", key) +
                             "bin/brinkvale-installer install\n";
  ProcessResult run = release.Run(script);
  ASSERT_EQ(run.status, 0) << Diagnose(run) << script;
  EXPECT_NE(run.out.find("Signature and comment signature verified\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("bin/brinkvale-installer: OK\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"trustedKeys\":[{\"id\":"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"key\":\"" + key + "\"}]"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Ready for installer steps."), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("(SHA-256 verified against the signed manifest)"), std::string::npos) << run.out;
  EXPECT_TRUE(std::filesystem::exists(release.sandbox().Written("/var/lib/brinkvale/bin/brinkvale-server")));
}

// docs/releasing.md's commands that read a published release, as shown:
// the expiry warning (the release expires in a day), a copy made and
// checked by hand; then that copy, served as a mirror, installs through
// the vendor's installer it carries.
TEST(DocsE2E, AMirrorCopiesChecksAndServesTheReleaseAsShown) {
  ServedRelease release;
  const std::string key = TestReleaseKey().public_key;
  const std::string mirror = release.Scratch("mirror");
  const std::string script =
      "set -e\ncd " + ShellQuote(mirror) + "\n" + ReplaceAll(Joined(ShownCommands("docs/releasing.md")), "RW…", key);
  ProcessResult run = release.Run(script);
  ASSERT_EQ(run.status, 0) << Diagnose(run) << script;
  EXPECT_NE(run.out.find("the Brinkvale release expires "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Signature and comment signature verified\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("web/index.html: OK\n"), std::string::npos) << run.out;

  ProcessResult installed = release.Run("cd " + ShellQuote(mirror) +
                                            " && chmod +x releases/bin/brinkvale-installer && "
                                            "releases/bin/brinkvale-installer install",
                                        mirror);
  EXPECT_EQ(installed.status, 0) << Diagnose(installed);
  EXPECT_NE(installed.out.find("(SHA-256 verified against the signed manifest)"), std::string::npos) << installed.out;
}

// docs/hacking.md's developer tool, as shown: a signed release's web bundle
// fetched and verified with the key.
TEST(DocsE2E, TheDeveloperToolFetchesAVerifiedTreeAsShown) {
  ServedRelease release;
  const std::vector<std::string> shown = ShownCommands("docs/hacking.md");
  ASSERT_EQ(shown.size(), 1u);
  const std::string dest = release.Scratch("fetched") + "/web";
  std::string command = ReplaceAll(shown[0], "build/brinkvale-fetch", BRINKVALE_BINARY_DIR "/brinkvale-fetch");
  command = ReplaceAll(ReplaceAll(command, "RW…", TestReleaseKey().public_key), "DEST", ShellQuote(dest));
  ProcessResult run = release.Run(command);
  ASSERT_EQ(run.status, 0) << Diagnose(run) << command;
  EXPECT_EQ(ReadText(dest + "/css/site.css"), "body { margin: 0; }\n");
}

// docs/administering.md's exit status table, row by row: each row's example
// run where the row says, with the status the row gives ("128 + N" for a
// signal N, which the example names).
TEST(DocsE2E, ExitStatusIsAsAdministeringStates) {
  struct Row {
    std::string setup;                                          // bash that makes the row's situation first
    int signal = 0;                                             // the signal the example sends, for "128 + N"
    ServedRelease::Served served = ServedRelease::Served::kNo;  // whether it needs the release
  };
  // The examples the table gives, by the backquoted command in their row.
  const std::map<std::string, Row> known = {
      {"brinkvale-installer", {}},
      {"brinkvale-installer --version", {}},
      {"brinkvale-installer help nosuch", {}},
      {"brinkvale-installer check", {}},
      {"brinkvale-installer install", {"", 0, ServedRelease::Served::kYes}},
      {"brinkvale-installer instal", {}},
      {"brinkvale-installer --help=maybe", {}},
      {"brinkvale-installer check # on a machine that cannot reach 1.1.1.1:53", {"ip addr del 1.1.1.1/32 dev lo\n"}},
      {"setpriv --reuid=65534 --regid=65534 --clear-groups brinkvale-installer install", {}},
      {"brinkvale-installer install & kill -TERM $!; wait $!", {"", SIGTERM}},
  };
  ServedRelease release;
  std::istringstream page(ReadText(kSource + "/docs/administering.md"));
  const std::string installer = ShellQuote(BRINKVALE_SIGNED_INSTALLER_PATH);
  std::set<std::string> seen;
  for (std::string line; std::getline(page, line);) {
    // | <status> | <when> | `<example>` |
    std::vector<std::string> cells;
    for (size_t at = 1; at < line.size() && line[0] == '|';) {
      const size_t end = line.find(" |", at);
      if (end == std::string::npos) break;
      cells.push_back(line.substr(at + 1, end - at - 1));
      at = end + 2;
    }
    if (cells.size() != 3 || !cells[2].starts_with('`') || cells[0].find_first_of("0123456789") != 0) continue;
    SCOPED_TRACE(line);
    const std::string example = cells[2].substr(1, cells[2].size() - 2);
    const auto row = known.find(example);
    ASSERT_NE(row, known.end()) << "an example this test does not know where to run";
    seen.insert(example);
    const int status = cells[0] == "128 + N" ? 128 + row->second.signal : std::stoi(cells[0]);
    ProcessResult run = release.Run(row->second.setup + ReplaceAll(example, "brinkvale-installer", installer) + "\n",
                                    "", row->second.served);
    EXPECT_EQ(run.status, status) << Diagnose(run);
  }
  EXPECT_EQ(seen.size(), known.size()) << "a row the table lost";
}

}  // namespace
}  // namespace brinkvale::test
