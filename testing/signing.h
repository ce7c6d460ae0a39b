// Keys and signatures made by the real minisign tool, for the tests of
// signed releases, and a release's SHA256SUMS made the way sha256sum
// writes it.
#ifndef BRINKVALE_TESTING_SIGNING_H_
#define BRINKVALE_TESTING_SIGNING_H_

#include <string>

namespace brinkvale::test {

enum class SignatureForm {
  kPrehashed,  // minisign's default
  kLegacy,     // minisign -l
};

struct SigningKey {
  std::string public_key;  // the base64 line, "RW..."
  std::string secret_path;
};

// A new key pair without a password (minisign -G -W) in dir, named name.
SigningKey NewSigningKey(const std::string& dir, const std::string& name);

// The key the test installer build trusts (BRINKVALE_TEST_KEY_FILE and its
// secret half, or the pair made at configure time).
SigningKey TestReleaseKey();

// Signs file with minisign into file + ".minisig" and returns that file's
// text.
std::string SignFile(const SigningKey& key, const std::string& file, const std::string& trusted_comment,
                     SignatureForm form = SignatureForm::kPrehashed);

// Writes dir/SHA256SUMS for every file below dir (but itself and its
// signature) as "cd dir && LC_ALL=C sha256sum <files sorted>" does.
void WriteSums(const std::string& dir);

}  // namespace brinkvale::test

#endif  // BRINKVALE_TESTING_SIGNING_H_
