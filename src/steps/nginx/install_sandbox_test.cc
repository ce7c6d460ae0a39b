// The whole install, run by the real installer inside a sandbox, against a
// release tree served by the test release server on 127.0.0.1:443 under the
// release host's name. The package manager is a recording stand-in; the
// shell, make and the compiler are real.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/digest.h"
#include "base/files.h"
#include "base/signature.h"
#include "cmd/report.h"
#include "steps/nginx/index_page.h"
#include "steps/nginx/install.h"
#include "steps/order.h"
#include "testing/demo_release.h"
#include "testing/install_reports.h"
#include "testing/lines.h"
#include "testing/sandbox.h"
#include "testing/signing.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"
#include "testing/tree.h"

namespace brinkvale::steps::nginx {
namespace {

using cmd::StepReport;
using test::Build;
using test::ComponentSkipped;
using test::Diagnose;
using test::kNginxBinary;
using test::NginxBuilt;
using test::ProcessResult;
using test::ShellQuote;
using test::WriteText;

const std::string kSource = BRINKVALE_SOURCE_DIR;

// A release tree with demo executables, a small web bundle and the given
// nginx source, served inside a sandbox whose overlays take every write to
// the install roots.
class Rehearsal {
 public:
  explicit Rehearsal(const std::string& nginx_source) {
    const std::string& t = tmp_.path();
    release_ = t + "/release";
    test::MakeDemoRelease(t, release_, nginx_source);
    state_ = t + "/server";
    Must({kSource + "/release/release-server.sh", "--root", release_, "--port", "443", "--dir", state_, "--prepare"});
    // The package manager: the stand-in that records and succeeds.
    EXPECT_TRUE(MkdirAll(t + "/bin"));
    EXPECT_EQ(::symlink((kSource + "/testing/package-manager").c_str(), (t + "/bin/apt-get").c_str()), 0);
    path_ = t + "/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  }

  // Runs argv in the sandbox with the release server up; env adds to the
  // environment.
  ProcessResult Run(std::vector<std::string> argv, std::chrono::seconds timeout,
                    const std::vector<std::string>& env = {}) const {
    test::SandboxRun run;
    run.argv = std::move(argv);
    run.resolver = true;
    run.hosts = "127.0.0.1 releases.brinkvale.io\n";
    run.extra_ca = state_ + "/ca.pem";
    run.env = {"PATH=" + path_, "HOME=" + tmp_.path()};
    run.env.insert(run.env.end(), env.begin(), env.end());
    run.setup = fmt::format("sandbox_release_server {} {}\n", ShellQuote(release_), ShellQuote(state_)) + setup_;
    run.timeout = timeout;
    return sandbox_.Run(run);
  }

  ProcessResult Install(std::chrono::seconds timeout, const std::vector<std::string>& env = {}) const {
    return Run({BRINKVALE_INSTALLER_PATH, "install"}, timeout, env);
  }
  // The installer built to trust the test release key.
  ProcessResult InstallSigned(std::chrono::seconds timeout) const {
    return Run({BRINKVALE_SIGNED_INSTALLER_PATH, "install"}, timeout);
  }

  // Bash run as root in the sandbox before every later run, after the
  // release server is up.
  void AddSetup(const std::string& script) { setup_ += script + "\n"; }

  // The served releases/ directory, to sign or tamper with.
  std::string releases() const { return release_ + "/releases"; }
  // The paths the server was asked for so far.
  std::vector<std::string> Requested() const {
    std::vector<std::string> paths;
    std::string log = ReadFile(state_ + "/access.log").value_or("");
    for (size_t at = log.find("GET "); at != std::string::npos; at = log.find("GET ", at + 4)) {
      paths.push_back(log.substr(at + 4, log.find(' ', at + 4) - at - 4));
    }
    return paths;
  }

  const test::Sandbox& sandbox() const { return sandbox_; }
  std::string PackageManagerLog() const {
    return ReadFile(sandbox_.Written("/var/log/package-manager.log")).value_or("");
  }
  const std::string& tmp() const { return tmp_.path(); }

 private:
  static void Must(const std::vector<std::string>& argv) {
    ProcessResult r = test::RunProcess(argv);
    ASSERT_EQ(r.status, 0) << argv[0] << "\n" << Diagnose(r);
  }

  test::TempDir tmp_;
  test::Sandbox sandbox_;
  std::string release_, state_, path_, setup_;
};

const char kWebDir[] = "/usr/local/brinkvale/web";

const char kConfig[] = "/etc/brinkvale/nginx/nginx.conf";
const char kMarker[] = "/usr/local/brinkvale/nginx/install-complete";

// The web server's install is marked complete (a root-owned 0644 file), and
// no executable moved aside by its make install is left.
void ExpectMarkedComplete(const test::Sandbox& box) {
  ErrorOr<struct stat> marker = Stat(box.Written(kMarker));
  ASSERT_TRUE(marker);
  EXPECT_TRUE(S_ISREG(marker->st_mode) && marker->st_size > 0);
  EXPECT_EQ(marker->st_mode & 07777, 0644u);
  EXPECT_EQ(marker->st_uid, 0u);
  EXPECT_FALSE(Stat(box.Written(std::string(kNginxBinary) + ".old")));
}

// What the first install must show and leave behind.
void ExpectBuiltAndInstalled(const Rehearsal& r, const ProcessResult& first, Build build = Build::kUnsigned) {
  ASSERT_EQ(first.status, 0) << Diagnose(first);
  test::ExpectInOrder(first, test::FirstInstallOutput(build));
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(r.PackageManagerLog(), test::kAptGetCalls);

  const test::Sandbox& box = r.sandbox();
  for (const char* path : {"/var/lib/brinkvale/bin/brinkvale-server", "/var/lib/brinkvale/bin/brinkvale-node",
                           "/usr/local/bin/brinkvale-agent"}) {
    ErrorOr<struct stat> installed = Stat(box.Written(path));
    ASSERT_TRUE(installed) << path;
    EXPECT_EQ(installed->st_mode & 07777, 0755u) << path;
  }
  EXPECT_EQ(ReadFile(box.Written("/usr/local/brinkvale/web/css/site.css")).value_or(""), "body { margin: 0; }\n");
  ErrorOr<struct stat> web = Stat(box.Written(kWebDir));
  ASSERT_TRUE(web);
  EXPECT_EQ(web->st_mode & 07777, 0700u);
  ErrorOr<struct stat> binary = Stat(box.Written(kNginxBinary));
  ASSERT_TRUE(binary);
  EXPECT_TRUE(S_ISREG(binary->st_mode) && (binary->st_mode & 0111));
  EXPECT_EQ(ReadFile(box.Written(kIndexPath)).value_or(""), kDefaultIndexPage);
  for (const char* dir : {"/etc/brinkvale/nginx", "/var/log/brinkvale/nginx"}) {
    EXPECT_TRUE(Stat(box.Written(dir))) << dir;
  }
  for (const std::string& path : box.WrittenPaths()) {
    EXPECT_EQ(path.find(".brinkvale-nginx-build-"), std::string::npos) << path;
  }
  ExpectMarkedComplete(box);
}

void ExpectAllSkipped(const ProcessResult& second) {
  ASSERT_EQ(second.status, 0) << Diagnose(second);
  EXPECT_EQ(second.out, test::AllSkippedOutput()) << Diagnose(second);
  EXPECT_EQ(second.err, "");
}

// Seconds, not minutes: a stand-in source tree whose configure writes a
// Makefile that installs a small executable and the stock welcome page.
TEST(NginxInstallSandboxE2E, StandInSourceInstallsThenSkips) {
  Rehearsal r(kSource + "/testing/tiny-nginx-source");
  ExpectBuiltAndInstalled(r, r.Install(std::chrono::seconds(300)));
  if (::testing::Test::HasFatalFailure()) return;
  // configure got the eleven options, in order.
  std::string options;
  for (const std::string& arg : configureArgs()) options += arg + "\n";
  EXPECT_EQ(ReadFile(r.sandbox().Written("/usr/local/brinkvale/nginx/configure-options")).value_or(""), options);
  ExpectAllSkipped(r.Install(std::chrono::seconds(300)));
}

// A release signed by hand (sha256sum, then minisign in its legacy form):
// the build with the key verifies every download and says so in its
// reports, fetches the manifest once, and a second run fetches nothing.
TEST(NginxInstallSandboxE2E, SignedReleaseInstallsVerifiedThenFetchesNothing) {
  Rehearsal r(kSource + "/testing/tiny-nginx-source");
  test::WriteSums(r.releases());
  test::SignFile(test::TestReleaseKey(), r.releases() + "/SHA256SUMS", "timestamp:1765000000\tfile:SHA256SUMS",
                 test::SignatureForm::kLegacy);
  ExpectBuiltAndInstalled(r, r.InstallSigned(std::chrono::seconds(300)), Build::kSigned);
  if (::testing::Test::HasFatalFailure()) return;
  ExpectAllSkipped(r.InstallSigned(std::chrono::seconds(300)));
  std::vector<std::string> requested = r.Requested();
  EXPECT_EQ(std::count(requested.begin(), requested.end(), "/releases/SHA256SUMS"), 1);
  EXPECT_EQ(std::count(requested.begin(), requested.end(), "/releases/SHA256SUMS.minisig"), 1);
}

// One tampered release per row, served by nginx to the installer built with
// the test key: the step that needed the file fails with an error that
// names what failed, nothing is placed, and no temporary file or tree is
// left. Each row tampers and returns the error the report must show.
TEST(NginxInstallSandboxE2E, TamperedReleaseIsRefusedAndNothingIsPlaced) {
  const test::SigningKey key = test::TestReleaseKey();
  test::TempDir keys;
  const test::SigningKey other = test::NewSigningKey(keys.path(), "other");
  auto id = [](const test::SigningKey& k) {
    return signature::KeyIdText(signature::ParsePublicKeys(k.public_key).value().front().Id);
  };
  const std::string sums = "https://releases.brinkvale.io/releases/SHA256SUMS";
  const std::string src = "brinkvale-nginx-1.30.3";
  const std::string server_error = "unable to download latest server: ";
  const std::string source_error = "unable to download custom nginx source: ";
  auto sign = [&](const std::string& dir, const test::SigningKey& with, const std::string& comment) {
    test::WriteSums(dir);
    test::SignFile(with, dir + "/SHA256SUMS", comment);
  };
  auto sha = [](const std::string& path) { return Sha256Hex(test::ReadText(path)); };
  const std::string now = "timestamp:1765000000";

  struct Row {
    std::string name;
    StepId step;  // the step that fails: the server or the web server
    std::function<std::string(const std::string& dir)> tamper;
  } rows[] = {
      {"configure changed by one byte", StepId::kNginx,
       [&](const std::string& dir) {
         sign(dir, key, now);
         const std::string path = dir + "/" + src + "/configure";
         const std::string signed_sha = sha(path);
         std::string text = test::ReadText(path);
         text[text.size() / 2] ^= 1;
         WriteText(path, text);
         return fmt::format(
             "{}unable to download configure: unable to verify downloaded file: {}/configure has "
             "SHA-256 {}, the signed manifest says {}",
             source_error, src, sha(path), signed_sha);
       }},
      {"extra file in the source tree", StepId::kNginx,
       [&](const std::string& dir) {
         sign(dir, key, now);
         WriteText(dir + "/" + src + "/html/extra.html", "extra");
         return fmt::format("{}unable to verify {}/html/extra.html: not in the signed manifest", source_error, src);
       }},
      {"file missing from the source tree", StepId::kNginx,
       [&](const std::string& dir) {
         sign(dir, key, now);
         ::unlink((dir + "/" + src + "/html/index.html").c_str());
         return fmt::format("{}unable to verify {}/html/index.html: in the signed manifest but not on the server",
                            source_error, src);
       }},
      {"executable swapped", StepId::kServer,
       [&](const std::string& dir) {
         sign(dir, key, now);
         const std::string signed_sha = sha(dir + "/bin/brinkvale-server");
         WriteText(dir + "/bin/brinkvale-server", test::ReadText(dir + "/bin/brinkvale-node"), 0755);
         return fmt::format(
             "{}unable to verify downloaded file: bin/brinkvale-server has SHA-256 {}, the signed "
             "manifest says {}",
             server_error, sha(dir + "/bin/brinkvale-node"), signed_sha);
       }},
      {"signed by an untrusted key", StepId::kServer,
       [&](const std::string& dir) {
         sign(dir, other, now);
         return fmt::format("{}unable to verify {}: signed by untrusted key {}", server_error, sums, id(other));
       }},
      {"trusted comment altered", StepId::kServer,
       [&](const std::string& dir) {
         sign(dir, key, now + "\texpires:1000000000");
         std::string signature = test::ReadText(dir + "/SHA256SUMS.minisig");
         signature.erase(signature.find("\texpires:1000000000"), 19);
         WriteText(dir + "/SHA256SUMS.minisig", signature);
         return fmt::format("{}unable to verify {}: trusted comment does not match its signature (key {})",
                            server_error, sums, id(key));
       }},
      {"expired", StepId::kServer,
       [&](const std::string& dir) {
         sign(dir, key, now + "\texpires:1000000000");
         return fmt::format("{}unable to verify {}: expired at 2001-09-09 01:46:40 UTC", server_error, sums);
       }},
      {"manifest absent", StepId::kServer,
       [&](const std::string& dir) {
         sign(dir, key, now);
         ::unlink((dir + "/SHA256SUMS").c_str());
         return fmt::format("{}unable to fetch {}: 404 Not Found", server_error, sums);
       }},
      {"signature absent", StepId::kServer,
       [&](const std::string& dir) {
         sign(dir, key, now);
         ::unlink((dir + "/SHA256SUMS.minisig").c_str());
         return fmt::format("{}unable to fetch {}.minisig: 404 Not Found", server_error, sums);
       }},
      {"an entry ../../etc/passwd", StepId::kServer,
       [&](const std::string& dir) {
         test::WriteSums(dir);
         const std::string text = test::ReadText(dir + "/SHA256SUMS");
         WriteText(dir + "/SHA256SUMS", std::string(64, '0') + "  ../../etc/passwd\n" + text);
         test::SignFile(key, dir + "/SHA256SUMS", now);
         return fmt::format("{}unable to read {}: line 1: path \"../../etc/passwd\" is not a plain relative path",
                            server_error, sums);
       }},
      {"a duplicate entry", StepId::kServer,
       [&](const std::string& dir) {
         test::WriteSums(dir);
         const std::string text = test::ReadText(dir + "/SHA256SUMS");
         const std::string first = text.substr(0, text.find('\n') + 1);
         WriteText(dir + "/SHA256SUMS", text + first);
         test::SignFile(key, dir + "/SHA256SUMS", now);
         return fmt::format("{}unable to read {}: line {}: path \"{}\" is listed twice", server_error, sums,
                            std::count(text.begin(), text.end(), '\n') + 1, first.substr(66, first.size() - 67));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rehearsal r(kSource + "/testing/tiny-nginx-source");
    const std::string error = row.tamper(r.releases());
    ProcessResult run = r.InstallSigned(std::chrono::seconds(300));
    EXPECT_EQ(run.status, 1) << Diagnose(run);
    EXPECT_NE(run.out.find(error), std::string::npos) << error << "\n" << Diagnose(run);
    EXPECT_TRUE(run.err.ends_with(Title(row.step) + " failed\n")) << Diagnose(run);
    const test::Sandbox& box = r.sandbox();
    EXPECT_FALSE(
        Stat(box.Written(row.step == StepId::kServer ? "/var/lib/brinkvale/bin/brinkvale-server" : kNginxBinary)));
    for (const std::string& path : box.WrittenPaths()) {
      EXPECT_EQ(path.find("/.brinkvale-"), std::string::npos) << path;
    }
  }
}

// An agent found on the executable path counts as installed there: the
// step names that location and writes nothing under its own directory.
TEST(NginxInstallSandboxE2E, AgentOnThePathIsSkippedWhereItStands) {
  Rehearsal r(kSource + "/testing/tiny-nginx-source");
  const std::string agent = r.tmp() + "/bin/brinkvale-agent";
  WriteText(agent, "#!/bin/sh\n");
  ::chmod(agent.c_str(), 0755);
  ProcessResult run = r.Install(std::chrono::seconds(300));
  ASSERT_EQ(run.status, 0) << Diagnose(run);
  EXPECT_NE(run.out.find(StepReport(ComponentSkipped(StepId::kAgent, "Agent", "brinkvale-agent", agent)) + "\n"),
            std::string::npos)
      << Diagnose(run);
  EXPECT_FALSE(Stat(r.sandbox().Written("/usr/local/bin/brinkvale-agent")));
  EXPECT_TRUE(run.out.ends_with(test::DoneLine())) << Diagnose(run);
}

// A directory on the way that a second, unprivileged user (uid 1000, made
// with setpriv) owns or may write, as a service account's pre-made
// directory or a group-writable /usr/local, or a file the web server's
// configuration includes: the step that would write below it, or take it as
// installed, refuses before it writes or runs anything, naming the path, its
// owner and its mode, and leaves no temporary. The steps before it install
// as usual; none after it runs.
TEST(NginxInstallSandboxE2E, ADirectoryAnotherUserCanChangeIsRefusedBeforeAnythingIsWritten) {
  struct Row {
    const char* name;
    std::string setup;  // as root, then as the user
    steps::Result refused;
    const char* not_placed;
  };
  const std::string as_user = "setpriv --reuid=1000 --regid=1001 --clear-groups -- ";
  // What the user leaves as installed: executables that tell when they ran,
  // the web server's mark and a page, all theirs.
  auto plant = [&](const std::vector<std::string>& paths) {
    std::string script = "printf '#!/bin/sh\\ntouch /run/planted-ran\\n' >/run/planted.sh\n";
    for (const std::string& path : paths) {
      const char* mode = path.find("/bin/") != std::string::npos ? "0777" : "0644";
      script += fmt::format("{}install -D -m {} /run/planted.sh {}\n", as_user, mode, path);
    }
    return script;
  };
  const std::vector<std::string> planted_nginx = {kNginxBinary, "/usr/local/brinkvale/nginx/install-complete",
                                                  "/usr/local/brinkvale/nginx/html/index.html"};
  std::vector<std::string> planted_all = {"/var/lib/brinkvale/bin/brinkvale-server",
                                          "/var/lib/brinkvale/bin/brinkvale-node"};
  planted_all.insert(planted_all.end(), planted_nginx.begin(), planted_nginx.end());
  const std::vector<Row> rows = {
      {"/var/lib/brinkvale made for a service account",
       "mkdir -p /var/lib/brinkvale && chown 1000:1001 /var/lib/brinkvale\n" + as_user + "mkdir /var/lib/brinkvale/bin",
       {steps::Title(steps::StepId::kServer),
        {{"Server", StatusPassed, "brinkvale-server not found; installing latest"},
         {"Install dir", StatusFailed,
          "unable to prepare /var/lib/brinkvale/bin: /var/lib/brinkvale is owned by uid 1000, group 1001, mode "
          "0755; only root may own it"}}},
       "/var/lib/brinkvale/bin/brinkvale-server"},
      {"/usr/local/brinkvale writable by the user's group",
       "mkdir -p /usr/local/brinkvale && chgrp 1001 /usr/local/brinkvale && chmod 0775 /usr/local/brinkvale\n" +
           as_user + "mkdir /usr/local/brinkvale/nginx",
       {steps::Title(steps::StepId::kNginx),
        {{"Nginx", StatusPassed, fmt::format("{} not found; building custom nginx", kNginxBinary)},
         {"Prepare", StatusFailed,
          "unable to prepare /usr/local/brinkvale: /usr/local/brinkvale is owned by uid 0, group 1001, mode 0775; "
          "only root may write to it"}}},
       kNginxBinary},
      {"components a service account left while both install parents were its own",
       "mkdir -p /var/lib/brinkvale /usr/local/brinkvale && chown 1000:1001 /var/lib/brinkvale /usr/local/brinkvale\n" +
           plant(planted_all),
       {steps::Title(steps::StepId::kServer),
        {{"Server", StatusFailed,
          "unable to check /var/lib/brinkvale/bin/brinkvale-server: /var/lib/brinkvale is owned by uid 1000, group "
          "1001, mode 0755; only root may own it"}}},
       "/run/planted-ran"},
      {"a web server a user left in /usr/local/brinkvale while it was theirs",
       "mkdir -p /usr/local/brinkvale && chown 1000:1001 /usr/local/brinkvale\n" + plant(planted_nginx),
       {steps::Title(steps::StepId::kNginx),
        {{"Nginx", StatusFailed,
          fmt::format("unable to check {}: /usr/local/brinkvale is owned by uid 1000, group 1001, mode 0755; only root "
                      "may own it",
                      kNginxBinary)}}},
       "/run/planted-ran"},
      {"a web server installed whole, but a file its configuration includes is the user's",
       fmt::format("printf '#!/bin/sh\\ntouch /run/planted-ran\\n' >/run/planted.sh\n"
                   "install -D -m 0755 /run/planted.sh {}\n",
                   kNginxBinary) +
           "install -D -m 0644 /dev/null /usr/local/brinkvale/nginx/install-complete\n"
           "install -D -m 0644 /run/planted.sh /usr/local/brinkvale/nginx/html/index.html\n"
           "install -D -m 0644 /run/planted.sh /etc/brinkvale/nginx/nginx.conf\n"
           "install -m 0666 -o 1000 -g 1001 /run/planted.sh /etc/brinkvale/nginx/mime.types\n",
       {steps::Title(steps::StepId::kNginx),
        {{"Nginx", StatusFailed,
          "unable to check /etc/brinkvale/nginx/mime.types: /etc/brinkvale/nginx/mime.types is owned by uid 1000, "
          "group 1001, mode 0666; only root may own it"}}},
       "/run/planted-ran"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rehearsal r(kSource + "/testing/tiny-nginx-source");
    r.AddSetup(row.setup);
    ProcessResult run = r.Install(std::chrono::seconds(300));
    EXPECT_EQ(run.status, 1) << Diagnose(run);
    EXPECT_TRUE(run.out.ends_with(
        StepReport(row.refused) + "\nInstall stopped because " +
        (row.refused.Title.find("nginx") != std::string::npos ? "brinkvale-nginx" : "brinkvale-server") +
        " could not be installed.\n"))
        << Diagnose(run);
    EXPECT_EQ(run.err, row.refused.Title + " failed\n");
    const test::Sandbox& box = r.sandbox();
    EXPECT_FALSE(Stat(box.Written(row.not_placed)));
    EXPECT_EQ(r.PackageManagerLog(), "");  // nothing run
    for (const std::string& path : box.WrittenPaths()) {
      EXPECT_EQ(path.find("/.brinkvale-"), std::string::npos) << path;
    }
  }
}

// What killed runs left in each directory the install writes in: each
// step's own temporaries, one of another step's, and a name that only looks
// like one. The install prints exactly what a clean one prints, and only
// the temporaries of the step that writes in that directory are gone.
TEST(NginxInstallSandboxE2E, StaleTemporariesAreClearedByTheStepThatMadeThem) {
  struct Row {
    const char* dir;
    const char* name;
    bool cleared;
  };
  const std::vector<Row> rows = {
      {"/var/lib/brinkvale/bin", ".brinkvale-server-0123456789az", true},
      {"/var/lib/brinkvale/bin", ".brinkvale-node-abcdefghijkl", true},
      {"/var/lib/brinkvale/bin", ".brinkvale-agent-0123456789az", false},
      {"/var/lib/brinkvale/bin", ".brinkvale-server-notes", false},
      {"/usr/local/bin", ".brinkvale-agent-0123456789az", true},
      {"/usr/local/bin", ".brinkvale-server-0123456789az", false},
      {"/usr/local/brinkvale", ".brinkvale-nginx-build-0123456789az", true},
      {"/usr/local/brinkvale", ".brinkvale-web-0123456789az", true},
      {"/usr/local/brinkvale", ".brinkvale-web-backup", false},
      {"/usr/local/brinkvale", ".brinkvale-index-0123456789az", false},
      {"/usr/local/brinkvale/nginx/html", ".brinkvale-index-0123456789az", true},
      {"/usr/local/brinkvale/nginx/html", ".brinkvale-web-0123456789az", false},
  };
  Rehearsal r(kSource + "/testing/tiny-nginx-source");
  std::string plant;
  for (const Row& row : rows) {
    const std::string path = std::string(row.dir) + "/" + row.name;
    // Trees where the step left one (the build directory, the mirror's tree), files elsewhere.
    plant += std::string(row.name).starts_with(".brinkvale-nginx-build-") ||
                     std::string(row.name).starts_with(".brinkvale-web-")
                 ? fmt::format("mkdir -p {0}/source/auto && echo partial >{0}/source/auto/cc\n", ShellQuote(path))
                 : fmt::format("mkdir -p {} && echo partial >{}\n", ShellQuote(row.dir), ShellQuote(path));
  }
  r.AddSetup(plant);
  ExpectBuiltAndInstalled(r, r.Install(std::chrono::seconds(300)));
  for (const Row& row : rows) {
    const std::string path = std::string(row.dir) + "/" + row.name;
    EXPECT_EQ(!Stat(r.sandbox().Written(path)), row.cleared) << path;
  }
}

// nginx's make install copies the executable first and the configuration
// near its end, with cp, which is not atomic. One that fails in between (a
// full disk, an interrupt) leaves no configuration, or an empty one, which
// make install then keeps as it stands: neither must leave the web server
// counted as installed. The next run builds again (the executable it finds
// is moved aside, then removed) and finishes the job, and the one after that
// skips.
TEST(NginxInstallSandboxE2E, InstallCutShortAfterTheExecutableIsFinishedByTheNextRun) {
  struct Case {
    std::string fails;  // TINY_NGINX_INSTALL_FAILS
    std::optional<std::string> config_after_cut;
    std::string rebuilding;
  } cases[] = {
      {"1", std::nullopt, fmt::format("{} is incomplete without {}; building custom nginx", kNginxBinary, kConfig)},
      {"empty-config", "", fmt::format("{} is incomplete: {} is empty; building custom nginx", kNginxBinary, kConfig)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fails);
    Rehearsal r(kSource + "/testing/tiny-nginx-source");
    const test::Sandbox& box = r.sandbox();
    ProcessResult cut = r.Install(std::chrono::seconds(300), {"TINY_NGINX_INSTALL_FAILS=" + c.fails});
    EXPECT_EQ(cut.status, 1) << Diagnose(cut);
    // The stand-in's and make's complaints come first.
    EXPECT_EQ(cut.err,
              "cp: error writing configuration: No space left on device\n"
              "make: *** [Makefile:7: install] Error 1\n" +
                  Title(StepId::kNginx) + " failed\n");
    Result failed = NginxBuilt();
    failed.Checks.resize(3);
    failed.Checks.push_back({"Build", StatusFailed, "make failed: exit status 2"});
    EXPECT_TRUE(
        cut.out.ends_with(StepReport(failed) + "\nInstall stopped because brinkvale-nginx could not be installed.\n"))
        << Diagnose(cut);
    EXPECT_TRUE(Stat(box.Written(kNginxBinary)));
    ErrorOr<std::string> config = ReadFile(box.Written(kConfig));
    EXPECT_EQ(config ? std::optional(*config) : std::nullopt, c.config_after_cut);
    EXPECT_FALSE(Stat(box.Written(kMarker)));

    ProcessResult finished = r.Install(std::chrono::seconds(300));
    ASSERT_EQ(finished.status, 0) << Diagnose(finished);
    Result rebuilt = NginxBuilt();
    rebuilt.Checks[0].Details = c.rebuilding;
    EXPECT_NE(finished.out.find(StepReport(rebuilt) + "\n"), std::string::npos) << Diagnose(finished);
    EXPECT_TRUE(finished.out.ends_with(test::DoneLine())) << Diagnose(finished);
    EXPECT_EQ(ReadFile(box.Written(kConfig)).value_or(""), "events {}\n");
    EXPECT_EQ(ReadFile(box.Written(kIndexPath)).value_or(""), kDefaultIndexPage);
    ExpectMarkedComplete(box);

    ExpectAllSkipped(r.Install(std::chrono::seconds(300)));
  }
}

// What the stand-in configure records of what it inherited: its
// descriptors (standard error is the sandbox's pipe to the test) and the
// mask of the standard signals it ignores.
std::string Inherited(const std::string& stdout_target, std::initializer_list<int> ignored) {
  uint64_t mask = 0;
  for (int signo : ignored) mask |= uint64_t{1} << (signo - 1);
  return fmt::format("fd 0 /dev/null\nfd 1 {}\nfd 2 pipe\nignored {:08x}\n", stdout_target, mask);
}

// How an administrator's shell, SSH session or supervisor may start the
// installer: perl sets the caller's dispositions and descriptors and execs
// it (never as the namespace's first process, which the kernel shields
// from default-action signals). Whatever the caller did, the install runs
// to its end, and the commands get exactly the standard descriptors and
// the dispositions the caller chose.
TEST(ProcessBoundaryE2E, InstallSurvivesItsCallerAndHandsOnWhatItInherited) {
  // Whether the report reaches the test.
  enum class Output { kLost, kRead };
  struct Case {
    std::string name;
    std::string caller;  // perl, run before the installer is exec'd
    Output output;
    std::string inherited;
  };
  const Case cases[] = {
      {"stdout a pipe nobody reads", "pipe(my $r, my $w) or die; close $r; open(STDOUT, '>&', $w) or die;",
       Output::kLost, Inherited("/dev/null", {})},
      {"stdout closed", "close STDOUT;", Output::kLost, Inherited("/dev/null", {})},
      {"SIGHUP and SIGPIPE ignored, as under nohup", "$SIG{HUP} = $SIG{PIPE} = 'IGNORE';", Output::kRead,
       Inherited("pipe", {SIGHUP, SIGPIPE})},
      {"SIGCHLD ignored", "$SIG{CHLD} = 'IGNORE';", Output::kRead, Inherited("pipe", {})},
      {"an apt-get in the current directory, reached through a leading '.'",
       "chdir(\"$ENV{HOME}/cwd\") or die; $ENV{PATH} = \".:$ENV{PATH}\";", Output::kRead, Inherited("pipe", {})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rehearsal r(kSource + "/testing/tiny-nginx-source");
    // Run in place of the real one, it fails the install (and records nothing).
    WriteText(r.tmp() + "/cwd/apt-get", "#!/bin/sh\nexit 70\n");
    ::chmod((r.tmp() + "/cwd/apt-get").c_str(), 0755);
    std::string caller =
        "$SIG{$_} = 'DEFAULT' for qw(HUP PIPE CHLD); " + c.caller + " exec { $ARGV[0] } @ARGV or die \"exec: $!\";";
    ProcessResult run = r.Run({"perl", "-e", caller, BRINKVALE_INSTALLER_PATH, "install"}, std::chrono::seconds(300));
    EXPECT_EQ(run.status, 0) << Diagnose(run);
    EXPECT_EQ(run.err, "");
    if (c.output == Output::kRead) {
      EXPECT_TRUE(run.out.ends_with(test::DoneLine())) << Diagnose(run);
    } else {
      EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(r.PackageManagerLog(), test::kAptGetCalls);
    const test::Sandbox& box = r.sandbox();
    EXPECT_EQ(ReadFile(box.Written("/usr/local/brinkvale/nginx/configure-inherited")).value_or(""), c.inherited);
    EXPECT_TRUE(Stat(box.Written(kConfig)));
    EXPECT_EQ(ReadFile(box.Written(kIndexPath)).value_or(""), kDefaultIndexPage);
    EXPECT_EQ(ReadFile(box.Written(kWebDir) + "/css/site.css").value_or(""), "body { margin: 0; }\n");
    for (const std::string& path : box.WrittenPaths()) {
      EXPECT_EQ(path.find("/.brinkvale-"), std::string::npos) << path;
    }
  }
}

// The real thing: the nginx source from Debian's archive is mirrored, built
// and installed; the server it built serves the Brinkvale page, in a real
// browser too; a second install skips everything.
TEST(NginxInstallE2E, RealBuildServesThePage) {
  test::ProcessOptions slow;
  slow.timeout = std::chrono::seconds(300);
  ProcessResult fetched = test::RunProcess({kSource + "/testing/fetch-nginx-source.sh"}, slow);
  ASSERT_EQ(fetched.status, 0) << Diagnose(fetched);
  std::string tarball = fetched.out.substr(0, fetched.out.find('\n'));
  std::string browser = kSource + "/testing/browser";
  ASSERT_TRUE(Stat(browser + "/node_modules/playwright-core")) << "run scripts/setup first";

  Rehearsal r(tarball);
  ExpectBuiltAndInstalled(r, r.Install(std::chrono::seconds(1500)));
  if (::testing::Test::HasFatalFailure()) return;

  // Start the server with the configuration make install put in place and
  // fetch the page over loopback; then look at it in chromium.
  std::string page = r.tmp() + "/served.html", headers = r.tmp() + "/served.headers";
  std::string artifacts = kSource + "/test-artifacts";
  ASSERT_TRUE(MkdirAll(artifacts));
  std::string script = fmt::format(
      "set -eu\n"
      "source {5}\n"
      "{0} -t\n"
      "{0}\n"
      "sandbox_await 127.0.0.1 80\n"
      "curl -sS -D {1} -o {2} http://127.0.0.1/\n"
      "node {3}/check-page.js http://127.0.0.1/ {4}\n"
      "kill \"$(cat /run/brinkvale-nginx.pid)\"\n",
      kNginxBinary, ShellQuote(headers), ShellQuote(page), ShellQuote(browser), ShellQuote(artifacts),
      ShellQuote(kSource + "/testing/sandbox.sh"));
  ProcessResult served = r.Run({"bash", "-c", script}, std::chrono::seconds(300));
  ASSERT_EQ(served.status, 0) << Diagnose(served);
  std::string head = ReadFile(headers).value_or("");
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
  EXPECT_NE(head.find("Server: nginx/"), std::string::npos) << head;
  EXPECT_EQ(ReadFile(page).value_or(""), kDefaultIndexPage);
  // The browser check: every width, each line a JSON record without problems.
  EXPECT_NE(served.out.find("\"width\":1280,\"layout\":\"side-by-side\""), std::string::npos);
  EXPECT_NE(served.out.find("\"width\":375,\"layout\":\"stacked\""), std::string::npos);
  EXPECT_NE(served.out.find("\"width\":320,\"layout\":\"stacked\""), std::string::npos);
  EXPECT_EQ(served.out.find("\"problems\":[\""), std::string::npos) << served.out;
  EXPECT_TRUE(Stat(artifacts + "/page-1280.png"));
  EXPECT_TRUE(Stat(artifacts + "/page-375.png"));
  EXPECT_TRUE(Stat(artifacts + "/page-320.png"));

  ExpectAllSkipped(r.Install(std::chrono::seconds(300)));
}

// The crash sweep: installs cut short, one per row, each followed by the
// install again and once more (testing/crash-sweep.sh runs the rows, each
// from an empty machine), whose end must be exactly a clean install's.
struct Ending {
  std::string status[3], out[3], err[3];
  std::string manifest, config_test, leftovers, trace, holder, time, log;
};

// Runs rows (a name and the fault's words) in one sandbox, in order.
std::map<std::string, Ending> SweepRows(const std::vector<std::pair<std::string, std::string>>& rows) {
  Rehearsal r(kSource + "/testing/tiny-nginx-source");
  const std::string out = r.tmp() + "/sweep";
  std::string lines;
  for (const auto& [name, fault] : rows) lines += name + " " + fault + "\n";
  WriteText(out + ".rows", lines);
  ProcessResult swept = r.Run({"bash", "-c", "exec \"$0\" \"$@\" <\"$1.rows\"", kSource + "/testing/crash-sweep.sh",
                               out, BRINKVALE_INSTALLER_PATH},
                              std::chrono::seconds(60 + 30 * rows.size()));
  EXPECT_EQ(swept.status, 0) << Diagnose(swept);
  std::map<std::string, Ending> endings;
  for (const auto& [name, fault] : rows) {
    auto read = [&](const std::string& file) { return ReadFile(out + "/" + name + "/" + file).value_or(""); };
    Ending& e = endings[name];
    for (int n = 0; n < 3; ++n) {
      const std::string run = fmt::format("run{}", n + 1);
      e.status[n] = read(run + ".status");
      e.out[n] = read(run + ".out");
      e.err[n] = read(run + ".err");
    }
    e.manifest = read("manifest");
    e.config_test = read("config-test");
    e.leftovers = read("leftovers");
    e.trace = read("trace");
    e.holder = read("holder");
    e.time = read("time");
    e.log = read("log");
    std::cout << "[ sweep    ] " << name << " (" << fault << "): " << e.time;
  }
  return endings;
}

// What every row must end in: the second run finished the install, the
// third only skipped, and the install directories hold exactly what a clean
// install leaves, nothing else, with a web server whose -t passes.
void ExpectCleanEnd(const Ending& clean, const Ending& e) {
  EXPECT_EQ(e.status[1], "0\n") << e.out[1] << e.err[1] << e.log;
  EXPECT_TRUE(e.out[1].ends_with(test::DoneLine())) << e.out[1] << e.err[1];
  EXPECT_EQ(e.status[2], "0\n");
  EXPECT_EQ(e.out[2], test::AllSkippedOutput());
  EXPECT_EQ(e.err[2], "");
  EXPECT_EQ(e.manifest, clean.manifest);
  EXPECT_EQ(e.config_test, clean.config_test);
  EXPECT_EQ(e.leftovers, "");
}

// A clean install's ending, which every row is held to.
Ending CleanEnding(const Ending& clean) {
  EXPECT_EQ(clean.status[0], "0\n") << clean.out[0] << clean.err[0] << clean.log;
  EXPECT_TRUE(clean.out[0].ends_with(test::DoneLine())) << clean.out[0] << clean.err[0];
  for (int n : {1, 2}) {
    EXPECT_EQ(clean.status[n], "0\n");
    EXPECT_EQ(clean.out[n], test::AllSkippedOutput());
  }
  EXPECT_NE(clean.config_test.find("test is successful"), std::string::npos) << clean.config_test;
  EXPECT_NE(clean.manifest.find("/usr/local/brinkvale/nginx/html/50x.html f 644"), std::string::npos) << clean.manifest;
  EXPECT_EQ(clean.leftovers, "");
  return clean;
}

// A kill point: the installer's own Nth call of a system call, counted as
// strace counts for --inject.
struct KillPoint {
  std::string syscall;
  int nth;
  std::string what;  // the rename's destination, or the command it starts
};

// Each rename the traced clean install made and each command it started
// (a process clone; a thread's is left out), the commands named by their
// announcements in the run's output, in order.
std::vector<KillPoint> KillPoints(const Ending& traced) {
  std::vector<std::string> commands;
  for (const std::string& line : test::SplitLines(traced.out[0])) {
    if (size_t at = line.find("Running "); at != std::string::npos) commands.push_back(line.substr(at + 8));
  }
  std::vector<KillPoint> points;
  std::map<std::string, int> calls;
  size_t command = 0;
  for (const std::string& line : test::SplitLines(traced.trace)) {
    const std::string syscall = line.substr(0, line.find('('));
    if (syscall.starts_with("rename")) {
      const size_t to = line.rfind(", \"") + 3;
      points.push_back({syscall, ++calls[syscall], "rename to " + line.substr(to, line.find('"', to) - to)});
    } else if (syscall.starts_with("clone") || syscall == "vfork") {
      ++calls[syscall];
      if (line.find("CLONE_THREAD") != std::string::npos) continue;
      points.push_back(
          {syscall, calls[syscall], "start of " + (command < commands.size() ? commands[command] : std::string("?"))});
      ++command;
    }
  }
  return points;
}

// The installer killed at each rename and at the start of each command it
// runs (SIGKILL before the call; two by SIGINT and SIGTERM, which the
// installer does not catch and which end it just after the call), then run
// again to completion: the end is a clean install's. strace delivers the
// signal, counting the installer's own calls; the commands are not traced.
TEST(CrashSweepE2E, KilledAtEachRenameAndCommandThenRunAgainEndsAsACleanInstall) {
  const Ending clean = CleanEnding(SweepRows({{"trace", "trace"}}).at("trace"));
  if (::testing::Test::HasFailure()) return;
  const std::vector<KillPoint> points = KillPoints(clean);
  // Among them: the three executables, each file of the source tree and the
  // tree, the page, the web bundle's files and the bundle (and any rename
  // the installer adds); two package-manager commands, configure, make and
  // make install.
  std::vector<std::string> expected = {"/brinkvale-server",
                                       "/brinkvale-node",
                                       "/brinkvale-agent",
                                       "/source",
                                       "/nginx/html/index.html",
                                       "/css/site.css",
                                       "/web"};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kSource + "/testing/tiny-nginx-source")) {
    if (entry.is_regular_file()) expected.push_back("/source-tree/" + entry.path().filename().string());
  }
  for (const std::string& end : expected) {
    const bool source_file = end.starts_with("/source-tree/");
    const std::string name = source_file ? end.substr(end.rfind('/')) : end;
    EXPECT_TRUE(std::ranges::any_of(points,
                                    [&](const KillPoint& p) {
                                      return p.what.starts_with("rename to ") && p.what.ends_with(name) &&
                                             (!source_file ||
                                              p.what.find("/.brinkvale-nginx-build-") != std::string::npos);
                                    }))
        << end << "\n"
        << clean.trace;
  }
  const auto commands = std::ranges::count_if(points, [](const KillPoint& p) { return p.what.starts_with("start"); });
  ASSERT_EQ(commands, 5) << clean.trace;

  struct Row {
    const KillPoint& point;
    std::string signal;
  };
  std::vector<Row> rows;
  for (const KillPoint& point : points) rows.push_back({point, "KILL"});
  // Just after the first rename (an executable, put in place), and just
  // after the web server step's last rename before its page's: the step's
  // build directory is still there, and what the step has put in place may
  // already count as installed.
  rows.push_back({points.front(), "INT"});
  auto page =
      std::ranges::find_if(points, [](const KillPoint& p) { return p.what.ends_with("/nginx/html/index.html"); });
  ASSERT_NE(page, points.end());
  auto before_page = std::find_if(std::make_reverse_iterator(page), points.rend(),
                                  [](const KillPoint& p) { return p.what.starts_with("rename to "); });
  ASSERT_NE(before_page, points.rend());
  rows.push_back({*before_page, "TERM"});
  std::vector<std::pair<std::string, std::string>> faults;
  for (const Row& row : rows) {
    faults.push_back({fmt::format("row{}", faults.size() + 1),
                      fmt::format("inject {} {} {}", row.point.syscall, row.point.nth, row.signal)});
  }
  const std::map<std::string, int> signals = {{"KILL", SIGKILL}, {"TERM", SIGTERM}, {"INT", SIGINT}};
  const std::map<std::string, Ending> endings = SweepRows(faults);
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(fmt::format("SIG{} at {} ({} #{})", row.signal, row.point.what, row.point.syscall, row.point.nth));
    const Ending& e = endings.at(faults[i].first);
    std::cout << "[ sweep    ] " << faults[i].first << ": SIG" << row.signal << " at " << row.point.what << "\n";
    EXPECT_EQ(e.status[0], fmt::format("{}\n", 128 + signals.at(row.signal))) << e.out[0] << e.err[0] << e.log;
    ExpectCleanEnd(clean, e);
  }
}

// make install stopped part-way by a signal to the installer's process
// group, at the points where nginx's own leaves a web server that looks
// installed and is not: the executable in place before its configuration,
// the configuration created and still empty, the configuration in place
// before the html directory, and html/ holding one of its two pages.
TEST(CrashSweepE2E, InterruptedMakeInstallThenRunAgainEndsAsACleanInstall) {
  const struct {
    std::string point, signal;
    int signo;
  } rows[] = {
      {"installed", "KILL", SIGKILL}, {"config-opened", "KILL", SIGKILL}, {"configured", "KILL", SIGKILL},
      {"configured", "INT", SIGINT},  {"pages-copying", "KILL", SIGKILL},
  };
  std::vector<std::pair<std::string, std::string>> faults = {{"clean", "clean"}};
  for (const auto& row : rows) {
    faults.push_back({row.point + "-" + row.signal, fmt::format("interrupt {} {}", row.point, row.signal)});
  }
  const std::map<std::string, Ending> endings = SweepRows(faults);
  const Ending clean = CleanEnding(endings.at("clean"));
  for (const auto& row : rows) {
    SCOPED_TRACE(fmt::format("SIG{} at {}", row.signal, row.point));
    const Ending& e = endings.at(row.point + "-" + row.signal);
    EXPECT_EQ(e.status[0], fmt::format("{}\n", 128 + row.signo)) << e.out[0] << e.err[0] << e.log;
    ExpectCleanEnd(clean, e);
  }
}

// A full disk under each install parent (a tmpfs filled to the brim): the
// install fails, saying so, and once space is back the next run ends as a
// clean install.
TEST(CrashSweepE2E, DiskFullUnderEachInstallParentThenSpaceBack) {
  const std::vector<std::string> parents = {"/var/lib/brinkvale", "/usr/local/bin", "/usr/local/brinkvale",
                                            "/etc/brinkvale"};
  std::vector<std::pair<std::string, std::string>> faults = {{"clean", "clean"}};
  auto name = [](std::string parent) {
    std::ranges::replace(parent, '/', '-');
    return "full" + parent;
  };
  for (const std::string& parent : parents) faults.push_back({name(parent), "full " + parent});
  const std::map<std::string, Ending> endings = SweepRows(faults);
  const Ending clean = CleanEnding(endings.at("clean"));
  for (const std::string& parent : parents) {
    SCOPED_TRACE(parent);
    const Ending& e = endings.at(name(parent));
    EXPECT_EQ(e.status[0], "1\n") << e.out[0] << e.err[0] << e.log;
    // In the report, or in what the failing command said on standard error.
    std::string said = e.out[0] + e.err[0];
    std::ranges::transform(said, said.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_NE(said.find("no space left on device"), std::string::npos) << e.out[0] << e.err[0];
    ExpectCleanEnd(clean, e);
  }
}

// Installs under an administrator's umask 000: what they create is no more
// open than under 022, so the next run's ownership checks pass and it only
// skips.
TEST(CrashSweepE2E, UmaskZeroInstallThenRunAgainSkips) {
  const std::map<std::string, Ending> endings = SweepRows({{"clean", "clean"}, {"umask000", "umask 000"}});
  const Ending clean = CleanEnding(endings.at("clean"));
  const Ending& e = endings.at("umask000");
  EXPECT_EQ(e.status[0], "0\n") << e.out[0] << e.err[0] << e.log;
  EXPECT_TRUE(e.out[0].ends_with(test::DoneLine())) << e.out[0] << e.err[0];
  for (int n : {1, 2}) {
    EXPECT_EQ(e.status[n], "0\n") << e.out[n] << e.err[n];
    EXPECT_EQ(e.out[n], test::AllSkippedOutput());
  }
  EXPECT_EQ(e.manifest, clean.manifest);
  EXPECT_EQ(e.config_test, clean.config_test);
  EXPECT_EQ(e.leftovers, "");
}

// Two installs at once on one machine: the one started second fails at
// once, naming the first, which completes.
TEST(CrashSweepE2E, TwoInstallsAtOnceTheSecondFailsAtOnce) {
  const std::map<std::string, Ending> endings = SweepRows({{"clean", "clean"}, {"two", "two"}});
  const Ending clean = CleanEnding(endings.at("clean"));
  const Ending& e = endings.at("two");
  EXPECT_EQ(e.status[0], "1\n") << e.out[0] << e.err[0] << e.log;
  // The error, in the report or on standard error, names the first's pid.
  const std::string said = e.out[0] + e.err[0];
  const std::string holder = e.holder.substr(0, e.holder.find('\n'));
  EXPECT_NE(said.find("another brinkvale-installer install is running"), std::string::npos) << said;
  EXPECT_NE(said.find(holder), std::string::npos) << holder << "\n" << said;
  EXPECT_EQ(e.out[0].find("Running"), std::string::npos) << e.out[0];
  ExpectCleanEnd(clean, e);
}

}  // namespace
}  // namespace brinkvale::steps::nginx
