/*
 * Builds small file trees under a temporary root and checks which bundle or directory
 * FindTrustStore picks there. Passing the root keeps the machine's own certificates out of the
 * result. The rows cover the order of the candidates, links, and paths that hold the wrong kind of
 * entry; a separate test covers finding nothing.
 */
#include "network/http/trust_store.h"

#include <unistd.h>

#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "testing/temp_dir.h"

namespace brinkvale::http {
namespace {

// These paths repeat the candidates of FindTrustStore and begin with a slash, so a root without a
// trailing one can be put straight in front. They must change together with the list there.
constexpr char kDebian[] = "/etc/ssl/certs/ca-certificates.crt";
constexpr char kFedora[] = "/etc/pki/tls/certs/ca-bundle.crt";
constexpr char kFedoraExtracted[] = "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem";
constexpr char kSuse[] = "/var/lib/ca-certificates/ca-bundle.pem";
// Tried after kSuse, so the row that has both expects kSuse.
constexpr char kSuseLink[] = "/etc/ssl/ca-bundle.pem";
constexpr char kAlpine[] = "/etc/ssl/cert.pem";

TEST(TrustStoreTest, FirstExistingCandidateWins) {
  struct Link {
    // The target need not exist: the dangling row points at a file that no step creates.
    std::string path, target;  // target relative to the root
  };
  struct Case {
    const char* name;
    std::vector<std::string> files, dirs;
    std::vector<Link> links;
    // Each row fills just one of the two, as a found store names either a bundle or a directory.
    std::string bundle, directory;  // expected, relative to the root
    // Directories left empty; those in dirs get a certificate link.
    std::vector<std::string> empty_dirs = {};
  };
  const Case cases[] = {
      {"debian", {kDebian}, {"/etc/ssl/certs"}, {}, kDebian, ""},
      {"alpine", {kDebian, kAlpine}, {}, {}, kDebian, ""},
      {"alpine cert.pem only", {kAlpine}, {}, {}, kAlpine, ""},
      // Fedora's ca-bundle.crt is a link into the extracted tree.
      {"fedora", {kFedoraExtracted}, {"/etc/pki/tls/certs"}, {{kFedora, kFedoraExtracted}}, kFedora, ""},
      {"fedora extracted only", {kFedoraExtracted}, {}, {}, kFedoraExtracted, ""},
      {"opensuse", {kSuse}, {"/var/lib/ca-certificates/openssl"}, {{kSuseLink, kSuse}}, kSuse, ""},
      {"opensuse link only", {"/elsewhere.pem"}, {}, {{kSuseLink, "/elsewhere.pem"}}, kSuseLink, ""},
      {"debian over fedora", {kFedora, kDebian}, {}, {}, kDebian, ""},
      {"fedora over opensuse", {kSuse, kFedora}, {}, {}, kFedora, ""},
      // A dangling link or a directory at a bundle's path is no bundle.
      {"dangling link skipped", {kAlpine}, {}, {{kDebian, "/missing.pem"}}, kAlpine, ""},
      {"directory at bundle path", {kSuse}, {kFedora}, {}, kSuse, ""},
      {"directory only", {}, {"/etc/ssl/certs"}, {}, "", "/etc/ssl/certs"},
      {"fedora directory", {}, {"/etc/pki/tls/certs"}, {}, "", "/etc/pki/tls/certs"},
      {"opensuse directory", {}, {"/var/lib/ca-certificates/openssl"}, {}, "", "/var/lib/ca-certificates/openssl"},
      {"debian directory first", {}, {"/var/lib/ca-certificates/openssl", "/etc/ssl/certs"}, {}, "", "/etc/ssl/certs"},
      {"file at directory path", {"/etc/ssl/certs"}, {"/etc/pki/tls/certs"}, {}, "", "/etc/pki/tls/certs"},
      // What a system keeps once its CA certificates are removed.
      {"empty directory skipped", {}, {"/etc/pki/tls/certs"}, {}, "", "/etc/pki/tls/certs", {"/etc/ssl/certs"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new root for each row, so that no file from an earlier row can win.
    test::TempDir tmp;
    const std::string& root = tmp.path();
    for (const std::string& d : c.empty_dirs) ASSERT_TRUE(MkdirAll(root + d));
    for (const std::string& d : c.dirs) {
      ASSERT_TRUE(MkdirAll(root + d));
      // The link's target ca.pem is never created. The link still counts as an entry, because the
      // search only asks whether the directory has one and does not follow it.
      ASSERT_EQ(::symlink("ca.pem", (root + d + "/5ad8a5d6.0").c_str()), 0);
    }
    for (const std::string& f : c.files) {
      // The parent may already exist from the loop over dirs, as in the debian row, and this must
      // still succeed.
      ASSERT_TRUE(MkdirAll(Dir(root + f)));
      // The search looks at the file's type and not its content, so one line is enough. The
      // temporary stream closes at the end of the statement.
      std::ofstream(root + f) << "-----BEGIN CERTIFICATE-----\n";
    }
    for (const Link& l : c.links) {
      ASSERT_TRUE(MkdirAll(Dir(root + l.path)));
      // The root goes in front of the target too; otherwise the link would lead to the real
      // system's /etc or /var.
      ASSERT_EQ(::symlink((root + l.target).c_str(), (root + l.path).c_str()), 0);
    }
    std::optional<TrustStore> found = FindTrustStore(root);
    ASSERT_TRUE(found.has_value());
    // An unused member stays empty and does not become the bare root, so the root is added only to
    // a path the row names.
    EXPECT_EQ(found->bundle, c.bundle.empty() ? "" : root + c.bundle);
    EXPECT_EQ(found->directory, c.directory.empty() ? "" : root + c.directory);
  }
}

TEST(TrustStoreTest, NoneFound) {
  test::TempDir tmp;
  // Debian after `dpkg --purge ca-certificates`: openssl's empty directory.
  ASSERT_TRUE(MkdirAll(tmp.path() + "/etc/ssl/certs"));
  // No bundle path exists, and the one candidate directory has no entries, so the search runs
  // through both lists.
  EXPECT_FALSE(FindTrustStore(tmp.path()).has_value());
}

}  // namespace
}  // namespace brinkvale::http
