// Message digests over libcrypto: SHA-256 fed chunk by chunk as data
// streams, and BLAKE2b-512 of a whole message.
#ifndef BRINKVALE_BASE_DIGEST_H_
#define BRINKVALE_BASE_DIGEST_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace brinkvale {

// SHA-256 of everything given to Update, in order.
class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  void Update(std::string_view data);
  // The digest as 64 lower-case hexadecimal digits; the object is spent.
  std::string HexDigest();

 private:
  std::unique_ptr<void, void (*)(void*)> ctx_;
};

// The SHA-256 of data, as HexDigest.
std::string Sha256Hex(std::string_view data);

// The BLAKE2b-512 digest of data.
std::array<uint8_t, 64> Blake2b512(std::string_view data);

}  // namespace brinkvale

#endif  // BRINKVALE_BASE_DIGEST_H_
