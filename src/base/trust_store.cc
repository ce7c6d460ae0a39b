/*
 * Finds the system's CA certificates by probing fixed paths under a given root: bundle files
 * first, and directories only when there is no bundle. The first hit wins, so the order within
 * each table decides the result.
 */
#include "base/trust_store.h"

#include <sys/stat.h>

namespace brinkvale {
namespace {

constexpr std::string_view kBundles[] = {
    "/etc/ssl/certs/ca-certificates.crt",                // Debian, Ubuntu, Alpine
    "/etc/pki/tls/certs/ca-bundle.crt",                  // Fedora, RHEL
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // Fedora, RHEL (extracted)
    "/var/lib/ca-certificates/ca-bundle.pem",            // openSUSE
    "/etc/ssl/ca-bundle.pem",                            // openSUSE
    "/etc/ssl/cert.pem",                                 // Alpine, others
};

constexpr std::string_view kDirectories[] = {
    "/etc/ssl/certs",
    "/etc/pki/tls/certs",
    "/var/lib/ca-certificates/openssl",
};

bool Exists(const std::string& path, bool want_directory) {
  // stat follows symbolic links, so a link to a bundle counts as a regular file; a dangling link
  // counts as missing.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  return want_directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

}  // namespace

std::span<const std::string_view> TrustBundleCandidates() { return kBundles; }
std::span<const std::string_view> TrustDirectoryCandidates() { return kDirectories; }

std::optional<TrustStore> FindTrustStore(std::string_view root) {
  for (std::string_view candidate : kBundles) {
    // The candidates begin with "/", so root "/mnt" gives "/mnt/etc/ssl/cert.pem" and an empty
    // root the running system's own path.
    std::string path = std::string(root) + std::string(candidate);
    if (Exists(path, false)) return TrustStore{path, {}};
  }
  for (std::string_view candidate : kDirectories) {
    std::string path = std::string(root) + std::string(candidate);
    if (Exists(path, true)) return TrustStore{{}, path};
  }
  return std::nullopt;
}

}  // namespace brinkvale
