// Message digests over libcrypto: SHA-256 fed chunk by chunk as data
// streams, and BLAKE2b-512 of a whole message.
#ifndef BRINKVALE_BASE_DIGEST_H_
#define BRINKVALE_BASE_DIGEST_H_

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace brinkvale {

// SHA-256 of everything given to Update, in order. Neither call fails: should
// libcrypto fail one (out of memory, the algorithm missing from the build),
// the program prints "fatal: <call> failed" on standard error and aborts.
class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  void Update(std::string_view data);
  // The digest as 64 lower-case hexadecimal digits. The object is then
  // spent: libcrypto accepts a later Update or HexDigest without complaint,
  // and that HexDigest is the SHA-256 of no input at all (neither of the
  // later data nor of everything given), so call it once, last.
  std::string HexDigest();

 private:
  std::unique_ptr<void, void (*)(void*)> ctx_;
};

// SHA-256 on a thread of its own, one chunk behind the caller, so that
// hashing a large download overlaps with receiving and writing it. The
// caller keeps a submitted chunk's bytes unchanged until its next Submit,
// HexDigest or the object's end; the destructor waits for the chunk in
// hand and joins the thread.
class BackgroundSha256 {
 public:
  BackgroundSha256();
  ~BackgroundSha256();
  BackgroundSha256(const BackgroundSha256&) = delete;
  BackgroundSha256& operator=(const BackgroundSha256&) = delete;

  // Waits until the chunk before is hashed, then hands this one over.
  void Submit(std::string_view chunk);
  // Waits for the last chunk; the digest as Sha256::HexDigest, and spent
  // alike: a later Submit or HexDigest makes a digest of no input.
  std::string HexDigest();

 private:
  void Work();
  void WaitIdle(std::unique_lock<std::mutex>& lock);

  Sha256 sha_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string_view pending_;
  bool busy_ = false;
  bool stop_ = false;
  std::thread thread_;  // last: it starts once the fields it reads exist
};

// The SHA-256 of data, as HexDigest; never fails.
std::string Sha256Hex(std::string_view data);

// The BLAKE2b-512 digest of data; never fails (libcrypto failing aborts, as
// for Sha256).
std::array<uint8_t, 64> Blake2b512(std::string_view data);

}  // namespace brinkvale

#endif  // BRINKVALE_BASE_DIGEST_H_
