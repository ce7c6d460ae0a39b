// The release executables (dist/, made by scripts/build-release) must run on
// any x86-64 Linux: no interpreter, no shared objects, no NSS modules, and
// TLS trust taken from whichever family's location holds the authorities.
// Each case runs them in a root that holds nothing but what it names.
#include <elf.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/digest.h"
#include "base/files.h"
#include "network/http/trust_store.h"
#include "testing/release_root.h"
#include "testing/release_server.h"
#include "testing/temp_dir.h"
#include "testing/tree.h"

namespace brinkvale {
namespace {

using test::MakeBareRoot;
using test::ProcessResult;
using test::ReleaseDist;
using test::RunCaptured;
using test::WriteText;

// The cases below run the installer and the developer tool.
class ReleaseBinaryE2E : public test::ReleaseBuildTest {
 protected:
  ReleaseBinaryE2E() : ReleaseBuildTest({test::kUnverifiedInstaller, "brinkvale-fetch"}) {}
};

TEST_F(ReleaseBinaryE2E, StaticallyLinked) {
  for (const char* name : {test::kKeyedInstaller, test::kUnverifiedInstaller, "brinkvale-fetch"}) {
    if (test::ReleaseBuildMissing({name})) continue;  // made only with --release-keys
    SCOPED_TRACE(name);
    auto image = ReadFile(ReleaseDist() + "/" + name);
    ASSERT_TRUE(image);
    ASSERT_GE(image->size(), sizeof(Elf64_Ehdr));
    Elf64_Ehdr header;
    memcpy(&header, image->data(), sizeof header);
    ASSERT_EQ(memcmp(header.e_ident, ELFMAG, SELFMAG), 0);
    EXPECT_EQ(header.e_ident[EI_CLASS], ELFCLASS64);
    EXPECT_EQ(header.e_machine, EM_X86_64);
    // Position-independent (static-pie), so the kernel randomises where it runs.
    EXPECT_EQ(header.e_type, ET_DYN);
    // No program interpreter and no shared object needed: nothing is loaded at
    // run time. The dynamic section holds only the executable's own relocations.
    for (int i = 0; i < header.e_phnum; ++i) {
      Elf64_Phdr segment;
      ASSERT_LE(header.e_phoff + (i + 1) * sizeof segment, image->size());
      memcpy(&segment, image->data() + header.e_phoff + i * sizeof segment, sizeof segment);
      EXPECT_NE(segment.p_type, PT_INTERP);
      if (segment.p_type != PT_DYNAMIC) continue;
      ASSERT_LE(segment.p_offset + segment.p_filesz, image->size());
      for (size_t at = 0; at + sizeof(Elf64_Dyn) <= segment.p_filesz; at += sizeof(Elf64_Dyn)) {
        Elf64_Dyn entry;
        memcpy(&entry, image->data() + segment.p_offset + at, sizeof entry);
        EXPECT_NE(entry.d_tag, DT_NEEDED);
        if (entry.d_tag == DT_NULL) break;
      }
    }
  }
}

// Each executable's bill of materials passes CycloneDX's published schema and
// lists every file its link loaded (the linker's map) with its SHA-256; the
// validator refuses a copy that breaks either.
TEST_F(ReleaseBinaryE2E, BillOfMaterialsIsValidAndListsEveryLinkedLibrary) {
  const std::string build = BRINKVALE_SOURCE_DIR "/build-release";
  auto validate = [&](const std::string& bom, const std::string& name) {
    return test::RunProcess({"/usr/bin/python3", BRINKVALE_SOURCE_DIR "/testing/sbom/validate.py", bom,
                             build + "/" + name + ".map", build});
  };
  for (const char* name : {test::kKeyedInstaller, test::kUnverifiedInstaller, "brinkvale-fetch"}) {
    if (test::ReleaseBuildMissing({name})) continue;  // made only with --release-keys
    SCOPED_TRACE(name);
    ProcessResult valid = validate(ReleaseDist() + "/" + name + ".cdx.json", name);
    EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
    EXPECT_EQ(valid.out, "");
  }

  auto bom = ReadFile(ReleaseDist() + "/brinkvale-installer-unverified.cdx.json");
  ASSERT_TRUE(bom);
  auto curl = ReadFile(BRINKVALE_SOURCE_DIR "/build-release/brinkvale-installer-unverified.map");
  ASSERT_TRUE(curl);
  // libcurl.a's entry, found by its hash, with another hash in its place.
  const size_t curl_load = curl->find("/lib/libcurl.a\n");
  ASSERT_NE(curl_load, std::string::npos);
  const size_t load_start = curl->rfind("LOAD ", curl_load) + 5;
  const std::string curl_path = curl->substr(load_start, curl_load + 14 - load_start);
  auto curl_archive = ReadFile(curl_path);
  ASSERT_TRUE(curl_archive);
  Sha256 digest;
  digest.Update(*curl_archive);
  const std::string curl_hash = digest.HexDigest();
  ASSERT_NE(bom->find(curl_hash), std::string::npos);

  struct Case {
    std::string from, to, fault;
  };
  const std::vector<Case> cases = {
      {curl_hash, std::string(64, '0'),
       fmt::format("not in the bill of materials: {} (SHA-256 {})\n", curl_path, curl_hash)},
      {"\"bomFormat\": \"CycloneDX\"", "\"bomFormat\": \"SPDX\"",
       "schema: 'SPDX' is not one of ['CycloneDX'] at /bomFormat\n"},
  };
  test::TempDir tmp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    std::string changed = *bom;
    const size_t at = changed.find(c.from);
    ASSERT_NE(at, std::string::npos);
    changed.replace(at, c.from.size(), c.to);
    WriteText(tmp.path() + "/bom.json", changed);
    ProcessResult refused = validate(tmp.path() + "/bom.json", test::kUnverifiedInstaller);
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_EQ(refused.out, c.fault);
  }
}

// The readiness check needs no resolver: it connects to a literal address,
// here one of a private network namespace (testing/release-root.sh).
TEST_F(ReleaseBinaryE2E, InstallerRunsInEmptyRoot) {
  test::TempDir tmp;
  const std::string root = tmp.path() + "/root", site = tmp.path() + "/site";
  MakeBareRoot(root, {test::kUnverifiedInstaller});
  ASSERT_TRUE(MkdirAll(site));
  ProcessResult help = RunCaptured({"/usr/sbin/chroot", root, "/brinkvale-installer-unverified", "--help"});
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_NE(help.out.find("check"), std::string::npos) << help.out;
  EXPECT_EQ(help.err, "");

  ProcessResult check =
      RunCaptured({"/usr/bin/unshare", "--net", BRINKVALE_SOURCE_DIR "/testing/release-root.sh", "--root", root,
                   "--site", site, "--state", tmp.path(), "--", "/brinkvale-installer-unverified", "check"});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_NE(check.out.find("reachable via 1.1.1.1:53"), std::string::npos) << check.out;
}

// No authorities at all (here Debian's empty /etc/ssl/certs once
// ca-certificates is purged): the error says what to install instead of
// curl's verification failure.
TEST_F(ReleaseBinaryE2E, NoTrustStoreSaysWhatIsMissing) {
  test::TempDir tmp;
  const std::string root = tmp.path() + "/root", site = tmp.path() + "/site";
  WriteText(site + "/releases/bin/brinkvale-server", "server\n");
  auto server = test::ReleaseServer::Start(site);
  ASSERT_TRUE(server) << server.error().message();
  MakeBareRoot(root, {"brinkvale-fetch"});
  ASSERT_TRUE(MkdirAll(root + "/etc/ssl/certs"));
  const std::string url =
      "https://releases.brinkvale.io:" + std::to_string((*server)->port()) + "/releases/bin/brinkvale-server";
  ProcessResult fetched = RunCaptured({"/usr/sbin/chroot", root, "/brinkvale-fetch", url, "/server"});
  EXPECT_EQ(fetched.status, 1);
  EXPECT_EQ(fetched.err, fmt::format("unable to download file: GET {}: {}\n", url, http::kNoTrustStore));
  EXPECT_TRUE((*server)->Requests().empty());
}

// A self-signed authority that signed nothing the release server presents.
std::string ForeignAuthority(const std::string& scratch) {
  ProcessResult made = RunCaptured({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", scratch + "/foreign.key",
                                    "-out", scratch + "/foreign.pem", "-subj", "/CN=Foreign Authority", "-days", "1"});
  EXPECT_EQ(made.status, 0) << made.err;
  return ReadFile(scratch + "/foreign.pem").value_or("");
}

// openssl's subject hash: the name of an authority in a hashed directory.
std::string SubjectHash(const std::string& pem_path) {
  ProcessResult hash = RunCaptured({"/usr/bin/openssl", "x509", "-hash", "-noout", "-in", pem_path});
  EXPECT_EQ(hash.status, 0) << hash.err;
  return hash.out.substr(0, hash.out.find('\n'));
}

// Where a family keeps its authorities: a bundle file, or (bundle empty) a
// hashed directory.
struct TrustLocation {
  const char* family;
  const char* bundle;
  const char* directory;
};

void PrintTo(const TrustLocation& where, std::ostream* os) { *os << where.family; }

class ReleaseTrustE2E : public test::ReleaseBuildTest, public ::testing::WithParamInterface<TrustLocation> {
 protected:
  ReleaseTrustE2E() : ReleaseBuildTest({"brinkvale-fetch"}) {}

  // The path in root at which an authority stored as pem_path is found.
  std::string AuthorityPath(const std::string& root, const std::string& pem_path) {
    const TrustLocation& where = GetParam();
    if (*where.bundle) return root + where.bundle;
    return root + where.directory + "/" + SubjectHash(pem_path) + ".0";
  }
};

// brinkvale-fetch runs without --cacert, so the family's trust store is what
// verifies the server; the host name comes from the root's /etc/hosts.
TEST_P(ReleaseTrustE2E, DownloadsOnlyFromTrustedServer) {
  test::TempDir tmp;
  const std::string site = tmp.path() + "/site", root = tmp.path() + "/root";
  std::string binary(300 * 1024, '\0');
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7919 >> 3);
  WriteText(site + "/releases/bin/brinkvale-server", binary);
  WriteText(site + "/releases/web/index.html", "<h1>panel</h1>\n");
  WriteText(site + "/releases/web/assets/app.js", "run();\n");
  auto server = test::ReleaseServer::Start(site);
  ASSERT_TRUE(server) << server.error().message();
  const std::string base = "https://releases.brinkvale.io:" + std::to_string((*server)->port());

  MakeBareRoot(root, {"brinkvale-fetch"});
  ASSERT_TRUE(MkdirAll(root + "/out"));
  auto authority = ReadFile((*server)->ca_file());
  ASSERT_TRUE(authority);
  const std::string trusted = AuthorityPath(root, (*server)->ca_file());
  WriteText(trusted, *authority);

  ProcessResult file = RunCaptured(
      {"/usr/sbin/chroot", root, "/brinkvale-fetch", base + "/releases/bin/brinkvale-server", "/out/server"});
  ASSERT_EQ(file.status, 0) << file.out << file.err;
  EXPECT_EQ(ReadFile(root + "/out/server").value_or(""), binary);

  ProcessResult tree =
      RunCaptured({"/usr/sbin/chroot", root, "/brinkvale-fetch", "--tree", base + "/releases/web/", "/out/web"});
  ASSERT_EQ(tree.status, 0) << tree.out << tree.err;
  EXPECT_EQ(ReadFile(root + "/out/web/index.html").value_or(""), "<h1>panel</h1>\n");
  EXPECT_EQ(ReadFile(root + "/out/web/assets/app.js").value_or(""), "run();\n");

  // The same place holding another authority: the server is refused, even
  // with its own authority in a hashed directory beside the chosen bundle
  // (a directory no one chose must not be consulted).
  ASSERT_EQ(::unlink(trusted.c_str()), 0);
  std::string foreign = ForeignAuthority(tmp.path());
  ASSERT_FALSE(foreign.empty());
  WriteText(AuthorityPath(root, tmp.path() + "/foreign.pem"), foreign);
  if (*GetParam().bundle) {
    WriteText(root + "/etc/ssl/certs/" + SubjectHash((*server)->ca_file()) + ".0", *authority);
  }
  ProcessResult refused = RunCaptured(
      {"/usr/sbin/chroot", root, "/brinkvale-fetch", base + "/releases/bin/brinkvale-server", "/out/refused"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.err.starts_with("unable to download file: ")) << refused.err;
  EXPECT_NE(refused.err.find("certificate"), std::string::npos) << refused.err;
  EXPECT_NE(::access((root + "/out/refused").c_str(), F_OK), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Families, ReleaseTrustE2E,
    ::testing::Values(TrustLocation{"Debian", "/etc/ssl/certs/ca-certificates.crt", ""},
                      TrustLocation{"Fedora", "/etc/pki/tls/certs/ca-bundle.crt", ""},
                      TrustLocation{"FedoraExtracted", "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", ""},
                      TrustLocation{"OpenSuse", "/var/lib/ca-certificates/ca-bundle.pem", ""},
                      TrustLocation{"OpenSuseLink", "/etc/ssl/ca-bundle.pem", ""},
                      TrustLocation{"Alpine", "/etc/ssl/cert.pem", ""},
                      TrustLocation{"DebianDirectory", "", "/etc/ssl/certs"},
                      TrustLocation{"FedoraDirectory", "", "/etc/pki/tls/certs"},
                      TrustLocation{"OpenSuseDirectory", "", "/var/lib/ca-certificates/openssl"}),
    [](const ::testing::TestParamInfo<TrustLocation>& info) { return std::string(info.param.family); });

}  // namespace
}  // namespace brinkvale
