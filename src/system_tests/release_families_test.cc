// The static installer on each distribution family: in a bare root whose
// only package manager is a recording stand-in, `install` runs that family's
// exact command lines, and the release server is verified through the trust
// store at the family's own location.
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "cmd/install.h"
#include "testing/release_root.h"
#include "testing/temp_dir.h"
#include "testing/tree.h"

namespace brinkvale {
namespace {

using test::CopyTestFile;
using test::MakeBareRoot;
using test::ProcessResult;
using test::RunCaptured;
using test::WriteText;

// The package manager's stand-in (testing/package-manager) as a static
// program, since a bare root has no shell to run the script: it appends
// "NAME ARGUMENTS frontend=DEBIAN_FRONTEND" to /var/log/package-manager.log.
constexpr char kRecorder[] = R"c(#include <stdio.h>
#include <stdlib.h>
#include <string.h>
int main(int argc, char** argv) {
  FILE* log = fopen("/var/log/package-manager.log", "a");
  if (!log) return 70;
  const char* name = strrchr(argv[0], '/');
  fputs(name ? name + 1 : argv[0], log);
  for (int i = 1; i < argc; ++i) fprintf(log, " %s", argv[i]);
  const char* frontend = getenv("DEBIAN_FRONTEND");
  fprintf(log, " frontend=%s\n", frontend ? frontend : "");
  return fclose(log) == 0 ? 0 : 70;
}
)c";

struct Family {
  const char* manager;
  const char* trust;  // where the family keeps its authorities
  std::vector<std::string> commands;
};

void PrintTo(const Family& family, std::ostream* os) { *os << family.manager; }

class ReleaseFamilyE2E : public test::ReleaseBuildTest, public ::testing::WithParamInterface<Family> {};

// The static installer in a bare root of each family: its only package
// manager on PATH gets that family's exact command lines, and the trust
// store at the family's own location verifies the release server.
TEST_P(ReleaseFamilyE2E, InstallRunsTheFamilysPackageManager) {
  // dist/ is built from this tree: without the web-server step install
  // never reaches a package manager, and that is a fault.
  ASSERT_TRUE(std::ranges::any_of(cmd::InstallSequence({}), [](const cmd::InstallEntry& entry) {
    return entry.StopMessage.find("brinkvale-nginx") != std::string::npos;
  })) << "install runs no web-server step";
  const Family& family = GetParam();
  const std::string source = BRINKVALE_SOURCE_DIR;
  test::TempDir tmp;
  const std::string site = tmp.path() + "/site", root = tmp.path() + "/root", state = tmp.path() + "/state";
  WriteText(site + "/releases/bin/brinkvale-server", "server\n");
  WriteText(site + "/releases/bin/brinkvale-node", "node\n");
  WriteText(site + "/releases/bin/brinkvale-agent", "agent\n");

  ProcessResult prepared = RunCaptured({source + "/release/release-server.sh", "--root", site, "--port", "443", "--dir",
                                        state + "/release", "--prepare"});
  ASSERT_EQ(prepared.status, 0) << prepared.err;
  MakeBareRoot(root, {test::kUnverifiedInstaller});
  CopyTestFile(state + "/release/ca.pem", root + family.trust);
  ASSERT_TRUE(MkdirAll(root + "/tmp"));
  ASSERT_EQ(::chmod((root + "/tmp").c_str(), 01777), 0);
  WriteText(tmp.path() + "/recorder.c", kRecorder);
  ASSERT_TRUE(MkdirAll(root + "/usr/bin"));
  ASSERT_TRUE(MkdirAll(root + "/var/log"));
  ProcessResult compiled = RunCaptured(
      {"/usr/bin/cc", "-static", "-O1", "-o", root + "/usr/bin/" + family.manager, tmp.path() + "/recorder.c"});
  ASSERT_EQ(compiled.status, 0) << compiled.err;

  ProcessResult install =
      RunCaptured({"/usr/bin/unshare", "--net", source + "/testing/release-root.sh", "--root", root, "--site", site,
                   "--state", state, "--", "/brinkvale-installer-unverified", "install"});
  std::string log = ReadFile(root + "/var/log/package-manager.log").value_or("");
  std::string expected;
  for (const std::string& line : family.commands) expected += line + "\n";
  EXPECT_EQ(log, expected) << install.out << install.err;
  EXPECT_NE(install.out.find(std::string("installed nginx build dependencies with ") + family.manager),
            std::string::npos)
      << install.out;
  EXPECT_EQ(ReadFile(root + "/var/lib/brinkvale/bin/brinkvale-server").value_or(""), "server\n");
  EXPECT_EQ(ReadFile(root + "/usr/local/bin/brinkvale-agent").value_or(""), "agent\n");
}

const char kRedHat[] = "install -y gcc make pcre2-devel zlib-devel openssl-devel ca-certificates frontend=";

INSTANTIATE_TEST_SUITE_P(
    Managers, ReleaseFamilyE2E,
    ::testing::Values(
        Family{"apt-get",
               "/etc/ssl/certs/ca-certificates.crt",
               {"apt-get update frontend=noninteractive",
                "apt-get install -y build-essential libpcre2-dev zlib1g-dev libssl-dev ca-certificates "
                "frontend=noninteractive"}},
        Family{"dnf", "/etc/pki/tls/certs/ca-bundle.crt", {std::string("dnf ") + kRedHat}},
        Family{"yum", "/etc/pki/tls/certs/ca-bundle.crt", {std::string("yum ") + kRedHat}},
        Family{"microdnf", "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", {std::string("microdnf ") + kRedHat}},
        Family{"apk",
               "/etc/ssl/cert.pem",
               {"apk add --no-cache build-base pcre2-dev zlib-dev openssl-dev ca-certificates frontend="}},
        Family{"zypper",
               "/var/lib/ca-certificates/ca-bundle.pem",
               {"zypper --non-interactive install -y gcc make pcre2-devel zlib-devel libopenssl-devel "
                "ca-certificates frontend="}}),
    [](const ::testing::TestParamInfo<Family>& info) {
      std::string name = info.param.manager;
      std::erase(name, '-');
      return name;
    });

}  // namespace
}  // namespace brinkvale
