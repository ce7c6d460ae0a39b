#include "network/http/trust_store.h"

#include <sys/stat.h>

#include <filesystem>

namespace brinkvale::http {
namespace {

// Bundle files in the order they are tried.
constexpr std::string_view kBundles[] = {
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Alpine
    "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // Fedora, RHEL (extracted)
    "/var/lib/ca-certificates/ca-bundle.pem",             // openSUSE
    "/etc/ssl/ca-bundle.pem",                             // openSUSE
    "/etc/ssl/cert.pem",                                  // Alpine, others
};

// Certificate directories tried when no bundle exists.
constexpr std::string_view kDirectories[] = {
    "/etc/ssl/certs",
    "/etc/pki/tls/certs",
    "/var/lib/ca-certificates/openssl",
};

bool IsFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsNonEmptyDirectory(const std::string& path) {
  std::error_code ec;
  std::filesystem::directory_iterator entries(path, ec);
  return !ec && entries != std::filesystem::directory_iterator();
}

}  // namespace

std::optional<TrustStore> FindTrustStore(std::string_view root) {
  for (std::string_view candidate : kBundles) {
    std::string path = std::string(root) + std::string(candidate);
    if (IsFile(path)) return TrustStore{path, {}};
  }
  for (std::string_view candidate : kDirectories) {
    std::string path = std::string(root) + std::string(candidate);
    if (IsNonEmptyDirectory(path)) return TrustStore{{}, path};
  }
  return std::nullopt;
}

}  // namespace brinkvale::http
