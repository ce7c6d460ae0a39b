// Base64 for tests and fuzz targets, by libcrypto's streaming codec (not the
// block decoder the code under test reads keys and signatures with).
#ifndef BRINKVALE_TESTING_BASE64_H_
#define BRINKVALE_TESTING_BASE64_H_

#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace brinkvale::test {

// The bytes text encodes, or nullopt when the decoder refuses it.
inline std::optional<std::string> DecodedBase64(std::string_view text) {
  std::unique_ptr<EVP_ENCODE_CTX, decltype(&EVP_ENCODE_CTX_free)> ctx(EVP_ENCODE_CTX_new(), EVP_ENCODE_CTX_free);
  std::string out(text.size() / 4 * 3 + 3, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  int n = 0, last = 0;
  EVP_DecodeInit(ctx.get());
  if (EVP_DecodeUpdate(ctx.get(), bytes, &n, reinterpret_cast<const unsigned char*>(text.data()),
                       static_cast<int>(text.size())) < 0 ||
      EVP_DecodeFinal(ctx.get(), bytes + n, &last) != 1) {
    return std::nullopt;
  }
  out.resize(n + last);
  return out;
}

// bytes in base64 with padding, on one line.
inline std::string EncodedBase64(std::string_view bytes) {
  std::string out(EVP_ENCODE_LENGTH(bytes.size()), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n);
  return out;
}

}  // namespace brinkvale::test

#endif  // BRINKVALE_TESTING_BASE64_H_
