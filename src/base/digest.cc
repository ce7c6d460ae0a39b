/*
 * Wraps libcrypto's digest calls so that callers see no failures: each result passes through
 * Check, which aborts on anything but success. The streaming hash keeps one context from
 * construction to HexDigest, and Sha256Hex is that same sequence run once over a whole message.
 */
#include "base/digest.h"

#include <openssl/evp.h>

#include <cstdlib>

#include <fmt/format.h>

namespace brinkvale {
namespace {

// libcrypto fails these calls only when memory runs out or the algorithm is
// missing from the build: nothing a caller could do about either.
void Check(int ok, const char* what) {
  // libcrypto returns 1 for success; the null test on a new context also arrives as 1 or 0.
  if (ok != 1) {
    fmt::print(stderr, "fatal: {} failed\n", what);
    std::abort();
  }
}

// The class holds its context as a void pointer, which keeps libcrypto's types out of the header,
// so each use casts it back.
EVP_MD_CTX* Ctx(const std::unique_ptr<void, void (*)(void*)>& ctx) { return static_cast<EVP_MD_CTX*>(ctx.get()); }

void FreeCtx(void* ctx) { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx)); }

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new(), FreeCtx) {
  Check(ctx_ != nullptr, "EVP_MD_CTX_new");
  Check(EVP_DigestInit_ex(Ctx(ctx_), EVP_sha256(), nullptr), "EVP_DigestInit_ex(sha256)");
}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::Update(std::string_view data) {
  Check(EVP_DigestUpdate(Ctx(ctx_), data.data(), data.size()), "EVP_DigestUpdate(sha256)");
}

std::string Sha256::HexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  Check(EVP_DigestFinal_ex(Ctx(ctx_), digest, &length), "EVP_DigestFinal_ex(sha256)");
  std::string hex;
  hex.reserve(2 * length);
  // Two digits per byte, zero-padded: 0x0a gives "0a", and 32 bytes give 64 digits.
  for (unsigned int i = 0; i < length; ++i) fmt::format_to(std::back_inserter(hex), "{:02x}", digest[i]);
  return hex;
}

std::string Sha256Hex(std::string_view data) {
  Sha256 sha;
  sha.Update(data);
  return sha.HexDigest();
}

std::array<uint8_t, 64> Blake2b512(std::string_view data) {
  std::array<uint8_t, 64> digest{};
  unsigned int length = 0;
  Check(EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_blake2b512(), nullptr),
        "EVP_Digest(blake2b512)");
  return digest;
}

}  // namespace brinkvale
