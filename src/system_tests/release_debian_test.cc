// The static installer on a fresh Debian 12 machine, with nothing stood in:
// a root made by mmdebstrap (testing/debian-root.sh) runs the installer as
// its root user, its own apt-get fetches the build dependencies from a
// signed archive on loopback, its own gcc builds the nginx source from the
// release server, and the server it built serves the page. Each case runs in
// a fresh copy of the cached root, inside private network, mount and process
// namespaces (testing/release-root.sh --system).
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "cmd/report.h"
#include "network/http/trust_store.h"
#include "steps/nginx/index_page.h"
#include "steps/order.h"
#include "testing/demo_release.h"
#include "testing/install_reports.h"
#include "testing/release_root.h"
#include "testing/signing.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"

namespace brinkvale {
namespace {

using cmd::StepReport;
using steps::Result;
using steps::StatusFailed;
using steps::StatusPassed;
using test::Build;
using test::Diagnose;
using test::kNginxBinary;
using test::ProcessResult;

const std::string kSource = BRINKVALE_SOURCE_DIR;
const char kStopNginx[] = "Install stopped because brinkvale-nginx could not be installed.\n";

ProcessResult Launch(const std::vector<std::string>& argv, std::chrono::seconds timeout) {
  test::ProcessOptions options;
  options.timeout = timeout;
  return test::RunProcess(argv, options);
}

// The cached root and archive, and a release tree with the real nginx
// source, signed with the test key (the plain installer fetches no manifest),
// made once per test program; empty skip_reason when all is there.
struct Shared {
  std::string skip_reason;
  test::TempDir dir;
  std::string site;
};
Shared* shared = nullptr;

class DebianMachineE2E : public test::ReleaseBuildTest {
 protected:
  static void SetUpTestSuite() {
    shared = new Shared;
    if (test::ReleaseBuildMissing({test::kUnverifiedInstaller})) return;  // each case skips in SetUp
    // The cold build of the root and the archive; warm, it only prints.
    auto started = std::chrono::steady_clock::now();
    ProcessResult root = Launch({kSource + "/testing/debian-root.sh"}, std::chrono::seconds(1500));
    if (root.status == 77) {
      shared->skip_reason = root.err;
      return;
    }
    ASSERT_EQ(root.status, 0) << Diagnose(root);
    std::cout << fmt::format("debian root: ready in {:.1f} s ({})\n", Seconds(started),
                             root.out.substr(0, root.out.find('\n')));

    ProcessResult source = Launch({kSource + "/testing/fetch-nginx-source.sh"}, std::chrono::seconds(300));
    ASSERT_EQ(source.status, 0) << Diagnose(source);
    shared->site = shared->dir.path() + "/site";
    test::MakeDemoRelease(shared->dir.path(), shared->site, source.out.substr(0, source.out.find('\n')));
    if (::testing::Test::HasFatalFailure()) return;
    const std::string releases = shared->site + "/releases";
    test::WriteSums(releases);
    const long now = std::time(nullptr);
    test::SignFile(test::TestReleaseKey(), releases + "/SHA256SUMS",
                   fmt::format("timestamp:{}\texpires:{}\tfile:SHA256SUMS", now, now + 86400));
  }

  static void TearDownTestSuite() {
    delete shared;
    shared = nullptr;
  }

  void SetUp() override {
    ReleaseBuildTest::SetUp();
    if (IsSkipped()) return;
    if (!shared->skip_reason.empty()) GTEST_SKIP() << shared->skip_reason;
    ASSERT_FALSE(shared->site.empty()) << "the shared setup failed";
  }

  static double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
  }

  enum class Trust {
    kCaCertificates,  // the release server's authority added the Debian way
    kNothing,         // ca-certificates purged
  };

  // A fresh copy of the root at root(), with the installer of build at
  // /root/brinkvale-installer; its archive directory in archive_.
  void NewMachine(Trust trust, Build build = Build::kUnsigned) {
    // The release server's authority, where release-root.sh starts the server.
    ProcessResult prepared = Launch({kSource + "/release/release-server.sh", "--root", shared->site, "--port", "443",
                                     "--dir", state() + "/release", "--prepare"},
                                    std::chrono::seconds(60));
    ASSERT_EQ(prepared.status, 0) << Diagnose(prepared);
    std::vector<std::string> argv = {kSource + "/testing/new-debian-machine.sh",
                                     "--out",
                                     root(),
                                     "--ca",
                                     state() + "/release/ca.pem",
                                     "--installer",
                                     test::ReleaseDist() + "/" + InstallerName(build)};
    if (trust == Trust::kNothing) argv.push_back("--without-ca-certificates");
    ProcessResult made = Launch(argv, std::chrono::seconds(600));
    ASSERT_EQ(made.status, 0) << Diagnose(made);
    archive_ = made.out.substr(0, made.out.find('\n'));
  }

  // Runs argv in the root as its root user, with the release server and the
  // archive up; stdout and stderr come back separately.
  ProcessResult InRoot(const std::vector<std::string>& argv, std::chrono::seconds timeout,
                       const std::string& missing_package = "") {
    std::vector<std::string> command = {"unshare",
                                        "--net",
                                        "--mount",
                                        "--pid",
                                        "--fork",
                                        "--kill-child",
                                        kSource + "/testing/release-root.sh",
                                        "--system",
                                        "--archive",
                                        archive_,
                                        "--timeline",
                                        timeline(),
                                        "--root",
                                        root(),
                                        "--site",
                                        shared->site,
                                        "--state",
                                        state()};
    if (!missing_package.empty()) {
      command.push_back("--archive-missing");
      command.push_back(missing_package);
    }
    command.push_back("--");
    command.insert(command.end(), argv.begin(), argv.end());
    std::remove(timeline().c_str());
    return Launch(command, timeout);
  }

  // Installs on a new machine with the installer of build: each step's
  // report in order, among apt-get's and the build's own output, and what
  // the run left; then a second run skips everything.
  void InstallThenSkip(Build build);

  static std::string InstallerName(Build build) {
    return build == Build::kSigned ? test::kKeyedInstaller : test::kUnverifiedInstaller;
  }

  std::string root() const { return tmp_.path() + "/root"; }
  std::string timeline() const { return tmp_.path() + "/timeline"; }
  std::string state() const { return tmp_.path() + "/state"; }

  test::TempDir tmp_;
  std::string archive_;
};

void DebianMachineE2E::InstallThenSkip(Build build) {
  auto started = std::chrono::steady_clock::now();
  NewMachine(Trust::kCaCertificates, build);
  if (HasFatalFailure()) return;
  const double prepared = Seconds(started);

  ProcessResult first = InRoot({"/root/brinkvale-installer", "install"}, std::chrono::seconds(1500));
  ASSERT_EQ(first.status, 0) << Diagnose(first);
  // Among the reports, apt-get's own work (the packages really being set
  // up) and the build with the root's compiler.
  test::CommandOutput seen;
  seen.apt_update = {"Get:1 http://127.0.0.1:8080/debian bookworm InRelease"};
  seen.apt_install = {"Setting up build-essential ("};
  seen.configure = {"checking for C compiler ... found\n", "using system PCRE2 library\n"};
  test::ExpectInOrder(first, test::FirstInstallOutput(build, seen));
  if (HasFatalFailure()) return;
  for (const char* package : {"gcc-12", "make", "libpcre2-dev:amd64", "zlib1g-dev:amd64", "libssl-dev:amd64"}) {
    EXPECT_NE(first.out.find(fmt::format("Setting up {} (", package)), std::string::npos) << package;
  }
  auto page = ReadFile(root() + steps::nginx::kIndexPath);
  EXPECT_EQ(page.value_or(""), steps::nginx::kDefaultIndexPage);
  EXPECT_EQ(ReadFile(root() + "/usr/local/brinkvale/web/css/site.css").value_or(""), "body { margin: 0; }\n");
  EXPECT_EQ(ReadFile(root() + "/var/lib/brinkvale/bin/brinkvale-node").value_or(""),
            "#!/bin/sh\necho brinkvale-node\n");
  EXPECT_EQ(ReadFile(root() + "/usr/local/bin/brinkvale-agent").value_or(""), "#!/bin/sh\necho brinkvale-agent\n");

  // Where the time went, from the moment each line appeared.
  ProcessResult split = Launch({kSource + "/testing/install-split.sh", timeline()}, std::chrono::seconds(60));
  ASSERT_EQ(split.status, 0) << Diagnose(split);
  double total = 0, download = 0, apt = 0, built = 0;
  std::istringstream(split.out) >> total >> download >> apt >> built;
  std::cout << fmt::format(
      "debian install ({}): {:.1f} s (machine prepared in {:.1f} s): download {:.1f} s, apt {:.1f} s, build {:.1f} "
      "s\n",
      InstallerName(build), total, prepared, download, apt, built);

  ProcessResult second = InRoot({"/root/brinkvale-installer", "install"}, std::chrono::seconds(300));
  ASSERT_EQ(second.status, 0) << Diagnose(second);
  EXPECT_EQ(second.out, test::AllSkippedOutput());
  EXPECT_EQ(second.err, "");
}

TEST_F(DebianMachineE2E, InstallsForRealThenSkipsAndServesThePage) {
  InstallThenSkip(Build::kUnsigned);
  if (HasFatalFailure()) return;

  // The server the root built, with its own configuration, in chromium.
  auto serving = std::chrono::steady_clock::now();
  const std::string artifacts = kSource + "/test-artifacts/debian";
  ProcessResult served = Launch({"unshare", "--net", "--mount", "--pid", "--fork", "--kill-child",
                                 kSource + "/testing/serve-root-page.sh", "--root", root(), "--out", artifacts},
                                std::chrono::seconds(300));
  ASSERT_EQ(served.status, 0) << Diagnose(served);
  std::cout << fmt::format("debian page: served and checked in {:.1f} s\n", Seconds(serving));
  std::string head = ReadFile(artifacts + "/headers").value_or("");
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
  EXPECT_NE(head.find("Server: nginx/"), std::string::npos) << head;
  EXPECT_EQ(ReadFile(artifacts + "/page.html").value_or(""), steps::nginx::kDefaultIndexPage);
  EXPECT_NE(served.out.find("\"width\":1280,\"layout\":\"side-by-side\""), std::string::npos) << served.out;
  EXPECT_NE(served.out.find("\"width\":375,\"layout\":\"stacked\""), std::string::npos) << served.out;
  EXPECT_EQ(served.out.find("\"problems\":[\""), std::string::npos) << served.out;
}

// The installer that trusts the test key verifies every download against
// the signed manifest, the real nginx source tree file by file, and says so
// in each Download check.
TEST_F(DebianMachineE2E, SignedReleaseInstallsVerifiedThenSkips) {
  if (const std::string missing = test::KeyedInstallerMissing(); !missing.empty()) GTEST_SKIP() << missing;
  InstallThenSkip(Build::kSigned);
}

// A mirror that lost one file: apt-get fails, its exit status is in the
// report, and nothing after the dependencies runs.
TEST_F(DebianMachineE2E, LostPackageStopsAtDependencies) {
  NewMachine(Trust::kCaCertificates);
  if (HasFatalFailure()) return;
  ProcessResult run = InRoot({"/root/brinkvale-installer", "install"}, std::chrono::seconds(600), "libpcre2-dev");
  EXPECT_EQ(run.status, 1) << Diagnose(run);
  // apt-get's own words for it, on its output and error streams.
  EXPECT_NE((run.out + run.err).find("/libpcre2-dev_"), std::string::npos) << Diagnose(run);
  EXPECT_NE((run.out + run.err).find("404  Not Found"), std::string::npos) << Diagnose(run);
  Result failed = test::NginxBuilt();
  failed.Checks.resize(1);
  failed.Checks.push_back({"Dependencies", StatusFailed,
                           "unable to install nginx build dependencies with apt-get: apt-get failed: exit status 100"});
  EXPECT_TRUE(run.out.ends_with(StepReport(failed) + "\n" + kStopNginx)) << Diagnose(run);
  EXPECT_TRUE(run.err.ends_with("\n" + steps::Title(steps::StepId::kNginx) + " failed\n")) << run.err;
  EXPECT_EQ(run.out.find("Downloading brinkvale-nginx source"), std::string::npos);
  EXPECT_FALSE(Stat(root() + "/usr/bin/gcc"));
  EXPECT_FALSE(Stat(root() + kNginxBinary));
}

// No ca-certificates: the very first download says what is missing.
TEST_F(DebianMachineE2E, NoCaCertificatesSaysWhatIsMissing) {
  NewMachine(Trust::kNothing);
  if (HasFatalFailure()) return;
  ProcessResult run = InRoot({"/root/brinkvale-installer", "install"}, std::chrono::seconds(300));
  EXPECT_EQ(run.status, 1) << Diagnose(run);
  const std::string url = "https://releases.brinkvale.io/releases/bin/brinkvale-server";
  const Result failed = {steps::Title(steps::StepId::kServer),
                         {{"Server", StatusPassed, "brinkvale-server not found; installing latest"},
                          {"Download", StatusFailed,
                           fmt::format("unable to download latest server: unable to download file: GET {}: {}", url,
                                       http::kNoTrustStore)}}};
  EXPECT_TRUE(
      run.out.ends_with(StepReport(failed) + "\nInstall stopped because brinkvale-server could not be installed.\n"))
      << Diagnose(run);
  EXPECT_EQ(run.err, steps::Title(steps::StepId::kServer) + " failed\n");
}

}  // namespace
}  // namespace brinkvale
