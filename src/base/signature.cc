/*
 * Parses minisign public keys and checks a signature file against a message, with libcrypto doing
 * the base64 and Ed25519 work. ParsePublicKeys yields keys in the form that Verify takes as
 * trusted. Verify settles the file's layout, decodes both signatures, picks the key by the id in
 * the signature line, and checks the message before the trusted comment. The comment is returned
 * only when both checks pass; the first failure ends the call with an error.
 */
#include "base/signature.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "base/digest.h"
#include "base/printable.h"

namespace brinkvale::signature {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Two algorithm letters, the eight-byte key id, then the key: 42 bytes. A signature has the same
// ten-byte head before its 64 bytes, so both payloads are read from offset 10.
constexpr size_t kPublicKeySize = 2 + 8 + 32;
constexpr size_t kSignatureSize = 2 + 8 + 64;
// minisign (0.11) refuses an untrusted comment line longer than this before
// its newline; nothing it accepts may be refused here, nor the reverse.
constexpr size_t kMaxUntrustedLine = 1022;

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Ed25519 (pure: the message is given whole) of message by key.
bool Ed25519Verify(const PublicKey& key, std::span<const uint8_t> signature, std::string_view message) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.Key.data(), key.Key.size()));
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // Ed25519 hashes internally, so no digest type is named here; the message goes whole to the
  // one-shot call below.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Compared with 1 because a mismatch gives 0 and other errors may give a negative value.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// The next line of text without its "\n"; the last line may lack one.
std::optional<std::string_view> NextLine(std::string_view& text) {
  if (text.empty()) return std::nullopt;
  size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

// Base64 (with padding, no white space) decoded by libcrypto; nullopt when
// text is not exactly that.
std::optional<std::string> DecodeBase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  // At most two '=' count as padding, so in "====" the other two are left for the alphabet check
  // to refuse.
  size_t padding = 0;
  while (padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
  // EVP_DecodeBlock skips white space at the ends of its input, so stray characters have to be
  // refused before it runs.
  if (!std::all_of(text.begin(), text.end() - padding, IsBase64Char)) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0 || static_cast<size_t>(n) != out.size()) return std::nullopt;
  // EVP_DecodeBlock counts each '=' as a zero byte: "QUI=" decodes to three bytes, and cutting one
  // leaves "AB".
  out.resize(out.size() - padding);
  return out;
}

}  // namespace

std::string KeyIdText(const std::array<uint8_t, 8>& id) {
  uint64_t number = 0;
  // Goes from the last byte to the first, as the id is little-endian: 01 02 followed by six zero
  // bytes gives 0x201, printed as "201".
  for (size_t i = id.size(); i-- > 0;) number = number << 8 | id[i];
  return fmt::format("{:X}", number);
}

ErrorOr<std::vector<PublicKey>> ParsePublicKeys(std::string_view text) {
  std::vector<PublicKey> keys;
  while (true) {
    size_t start = text.find_first_not_of(" \t\n");
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    // A carriage return is not a separator here, so it stays in the word and makes the key
    // malformed.
    std::string_view word = text.substr(0, text.find_first_of(" \t\n"));
    text.remove_prefix(word.size());
    std::optional<std::string> raw = DecodeBase64(word);
    // One bad word refuses the whole list. The size check must come before the copies below, which
    // read all 42 bytes.
    if (!raw || raw->size() != kPublicKeySize || raw->compare(0, 2, "Ed") != 0) {
      return Fail(fmt::format("malformed public key \"{}\"", EscapeQuoted(word, '"')));
    }
    PublicKey key;
    std::memcpy(key.Id.data(), raw->data() + 2, key.Id.size());
    std::memcpy(key.Key.data(), raw->data() + 10, key.Key.size());
    keys.push_back(key);
  }
  if (keys.empty()) return Fail("no public key given");
  return keys;
}

ErrorOr<std::string> Verify(std::string_view message, std::string_view signature_file,
                            std::span<const PublicKey> trusted) {
  auto malformed = [](std::string_view what) { return Fail(fmt::format("malformed signature file: {}", what)); };
  // minisign reads each line as a C string: a NUL would end it early.
  if (size_t nul = signature_file.find('\0'); nul != std::string_view::npos) {
    return malformed(fmt::format("line {}: holds a NUL",
                                 std::count(signature_file.begin(), signature_file.begin() + nul, '\n') + 1));
  }
  std::string_view rest = signature_file;
  std::optional<std::string_view> untrusted = NextLine(rest);
  std::optional<std::string_view> sig_line = NextLine(rest);
  std::optional<std::string_view> comment_line = NextLine(rest);
  std::optional<std::string_view> global_line = NextLine(rest);
  if (!untrusted || !untrusted->starts_with(kUntrustedPrefix)) return malformed("no untrusted comment line");
  // The limit includes the 19-byte prefix, which leaves 1003 bytes for the comment itself.
  if (untrusted->size() > kMaxUntrustedLine) {
    return malformed(fmt::format("line 1: longer than {} bytes", kMaxUntrustedLine));
  }
  if (!sig_line) return malformed("no signature line");
  if (!comment_line || !comment_line->starts_with(kTrustedPrefix)) return malformed("no trusted comment line");
  if (!global_line) return malformed("no trusted comment signature line");
  // The newline that ends the fourth line is already consumed; even one further blank line leaves
  // text here and is refused.
  if (!rest.empty()) return malformed("text after the trusted comment signature");

  std::optional<std::string> sig = DecodeBase64(*sig_line);
  if (!sig || sig->size() != kSignatureSize) return malformed("signature line is not a signature");
  std::optional<std::string> global = DecodeBase64(*global_line);
  if (!global || global->size() != 64) return malformed("trusted comment signature line is not a signature");
  const bool prehashed = sig->compare(0, 2, "ED") == 0;
  if (!prehashed && sig->compare(0, 2, "Ed") != 0) return malformed("unknown signature algorithm");

  std::array<uint8_t, 8> id;
  std::memcpy(id.data(), sig->data() + 2, id.size());
  // When two trusted keys share an id, the first in the list is used and the other is not tried.
  auto key = std::find_if(trusted.begin(), trusted.end(), [&](const PublicKey& k) { return k.Id == id; });
  if (key == trusted.end()) return Fail(fmt::format("signed by untrusted key {}", KeyIdText(id)));

  const auto* sig_bytes = reinterpret_cast<const uint8_t*>(sig->data() + 10);
  std::span<const uint8_t> signature(sig_bytes, 64);
  bool signed_ok;
  if (prehashed) {
    std::array<uint8_t, 64> digest = Blake2b512(message);
    signed_ok = Ed25519Verify(*key, signature, {reinterpret_cast<const char*>(digest.data()), digest.size()});
  } else {
    signed_ok = Ed25519Verify(*key, signature, message);
  }
  if (!signed_ok) return Fail(fmt::format("signature does not match the signed data (key {})", KeyIdText(id)));

  std::string_view comment = comment_line->substr(kTrustedPrefix.size());
  // The second signature covers the 64 raw signature bytes followed by the comment without its
  // prefix, which ties the comment to this one signature.
  std::string global_message(sig->data() + 10, 64);
  global_message.append(comment);
  if (!Ed25519Verify(*key, {reinterpret_cast<const uint8_t*>(global->data()), 64}, global_message)) {
    return Fail(fmt::format("trusted comment does not match its signature (key {})", KeyIdText(id)));
  }
  return std::string(comment);
}

}  // namespace brinkvale::signature
