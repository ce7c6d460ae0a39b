// Trusted key lines as a build is given them: blank-separated base64 words.
// Accepted, there is one key per word, each word the base64 of "Ed", the key
// id and the Ed25519 key that the parsed key holds, by libcrypto's own
// decoder. Refused, the message names the first word that is no key, or says
// that there is none.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/printable.h"
#include "base/signature.h"
#include "testing/base64.h"
#include "testing/fuzz_check.h"

namespace {

namespace signature = brinkvale::signature;
using brinkvale::test::DecodedBase64;

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  while (true) {
    const size_t start = text.find_first_not_of(" \t\n");
    if (start == std::string_view::npos) return words;
    text.remove_prefix(start);
    words.push_back(text.substr(0, text.find_first_of(" \t\n")));
    text.remove_prefix(words.back().size());
  }
}

// A minisign public key: 56 base64 characters (42 bytes, no padding) that
// begin with "Ed".
std::optional<std::string> KeyBytes(std::string_view word) {
  if (word.size() != 56 || word.find_first_not_of(kAlphabet) != std::string_view::npos) return std::nullopt;
  std::optional<std::string> raw = DecodedBase64(word);
  if (!raw || raw->size() != 42 || !raw->starts_with("Ed")) return std::nullopt;
  return raw;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> words = Words(text);
  brinkvale::ErrorOr<std::vector<signature::PublicKey>> keys = signature::ParsePublicKeys(text);
  if (!keys) {
    const std::string message = keys.error().message();
    if (words.empty()) {
      FUZZ_CHECK(message == "no public key given", "no word, refused with {:?}", message);
      return 0;
    }
    for (std::string_view word : words) {
      if (KeyBytes(word)) continue;
      FUZZ_CHECK(message == "malformed public key \"" + brinkvale::EscapeQuoted(word, '"') + "\"",
                 "{:?} is the first word that is no key, refused with {:?}", word, message);
      return 0;
    }
    FUZZ_CHECK(false, "every word is a key, refused with {:?}", message);
  }
  FUZZ_CHECK(keys->size() == words.size(), "{} words make {} keys", words.size(), keys->size());
  for (size_t i = 0; i < words.size(); ++i) {
    std::optional<std::string> raw = KeyBytes(words[i]);
    FUZZ_CHECK(raw, "accepted the key {:?}", words[i]);
    const signature::PublicKey& key = (*keys)[i];
    FUZZ_CHECK(raw->compare(2, 8, reinterpret_cast<const char*>(key.Id.data()), 8) == 0 &&
                   raw->compare(10, 32, reinterpret_cast<const char*>(key.Key.data()), 32) == 0,
               "{:?} is not the key it holds", words[i]);
  }
  return 0;
}
