// Signatures in the minisign format, checked with libcrypto's Ed25519: a
// public key is the base64 line "minisign -G" prints, a signature file the
// four lines "minisign -S" writes (untrusted comment, signature, trusted
// comment, and the signature over signature and trusted comment). Both
// forms are accepted: "ED", Ed25519 over the message's BLAKE2b-512 (the
// default), and "Ed", Ed25519 over the message itself (legacy, -l).
#ifndef BRINKVALE_BASE_SIGNATURE_H_
#define BRINKVALE_BASE_SIGNATURE_H_

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace brinkvale::signature {

struct PublicKey {
  std::array<uint8_t, 8> Id;  // as stored: the little-endian form of the printed number
  std::array<uint8_t, 32> Key;
};

// The key id as minisign prints it: upper-case hexadecimal of the id read
// as a little-endian number, without leading zeros ("F2A2E45CB039A75").
std::string KeyIdText(const std::array<uint8_t, 8>& id);

// One public key line, or blank-separated lines ("RWQ... RWQ..."); at least
// one. Fails with "malformed public key \"<text>\"" naming the first bad one.
ErrorOr<std::vector<PublicKey>> ParsePublicKeys(std::string_view text);

// Checks signature_file over message with the trusted key whose id the
// signature names, and the signature over the trusted comment with the same
// key; returns the trusted comment. Failures:
//   "malformed signature file: <what>", "<what>" such as "line 1: longer
//   than 1022 bytes" or "line <N>: holds a NUL" for what minisign refuses too
//   "signed by untrusted key <ID>"
//   "signature does not match the signed data (key <ID>)"
//   "trusted comment does not match its signature (key <ID>)"
ErrorOr<std::string> Verify(std::string_view message, std::string_view signature_file,
                            std::span<const PublicKey> trusted);

}  // namespace brinkvale::signature

#endif  // BRINKVALE_BASE_SIGNATURE_H_
