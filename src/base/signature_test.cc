/*
 * Tests signature checking on keys and signature files made by minisign, and public key parsing on
 * key strings built by hand. The fixture writes the message to disk for signing, and the tests
 * then pass the same message to Verify in memory, together with the keys they trust. Refusals are
 * compared by their whole error text, so a case refused for another reason than the one meant
 * fails. The cases for the untrusted comment line also go through minisign -V, which must agree.
 */
#include "base/signature.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/printable.h"
#include "testing/signing.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"
#include "testing/tree.h"

namespace brinkvale::signature {
namespace {

using ::brinkvale::test::NewSigningKey;
using ::brinkvale::test::ReadText;
using ::brinkvale::test::SignatureForm;
using ::brinkvale::test::SignFile;
using ::brinkvale::test::SigningKey;
using ::brinkvale::test::WriteText;

constexpr char kMessage[] = "0123  bin/brinkvale-server\n";
// Two tests search signature files for "1765000000" and alter it there, so a new timestamp here
// must go into them as well.
constexpr char kComment[] = "timestamp:1765000000\tfile:SHA256SUMS";

PublicKey Parsed(const SigningKey& key) {
  ErrorOr<std::vector<PublicKey>> keys = ParsePublicKeys(key.public_key);
  EXPECT_TRUE(keys) << keys.error().message();
  // EXPECT lets the test go on, so after a failed parse this hands back an empty PublicKey instead
  // of reading keys that are not there.
  return keys ? keys->front() : PublicKey{};
}

// Two key pairs made by minisign, and the message signed in both forms.
class SignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vendor_ = NewSigningKey(dir_.path(), "vendor");
    other_ = NewSigningKey(dir_.path(), "other");
    message_path_ = dir_.path() + "/SHA256SUMS";
    // Sign works on this file while Verify is given kMessage, so the two must hold the same bytes.
    WriteText(message_path_, kMessage);
  }
  std::string Sign(const SigningKey& key, SignatureForm form) { return SignFile(key, message_path_, kComment, form); }

  brinkvale::test::TempDir dir_;
  SigningKey vendor_;
  SigningKey other_;
  std::string message_path_;
};

TEST_F(SignatureTest, BothFormsVerifyAndReturnTheTrustedComment) {
  // The old key first: a build that trusts both during a rotation.
  std::vector<PublicKey> trusted = {Parsed(other_), Parsed(vendor_)};
  for (SignatureForm form : {SignatureForm::kPrehashed, SignatureForm::kLegacy}) {
    ErrorOr<std::string> comment = Verify(kMessage, Sign(vendor_, form), trusted);
    ASSERT_TRUE(comment) << comment.error().message();
    EXPECT_EQ(*comment, kComment);
  }
}

TEST_F(SignatureTest, KeyIdReadsAsMinisignPrintsIt) {
  // The public key file's comment names the id: "minisign public key <ID>".
  std::string pub = ReadText(dir_.path() + "/vendor.pub");
  // The line end after the id makes it match as a whole and not just as a beginning.
  EXPECT_THAT(pub,
              ::testing::StartsWith("untrusted comment: minisign public key " + KeyIdText(Parsed(vendor_).Id) + "\n"));
}

TEST_F(SignatureTest, RefusesWhatDoesNotVerify) {
  const std::vector<PublicKey> trusted = {Parsed(vendor_)};
  const std::string id = KeyIdText(Parsed(vendor_).Id);
  for (SignatureForm form : {SignatureForm::kPrehashed, SignatureForm::kLegacy}) {
    SCOPED_TRACE(form == SignatureForm::kLegacy ? "legacy" : "prehashed");
    const std::string sig = Sign(vendor_, form);
    std::string altered_message = kMessage;
    altered_message[0] = '1';
    std::string altered_comment = sig;
    // The message signature stays right, so the refusal has to come from the second signature, the
    // one that covers the trusted comment.
    altered_comment.replace(altered_comment.find("1765000000"), 10, "1765000001");
    struct Case {
      std::string message, sig;
      std::vector<PublicKey> keys;
      std::string error;
    } cases[] = {
        {altered_message, sig, trusted, "signature does not match the signed data (key " + id + ")"},
        {kMessage, altered_comment, trusted, "trusted comment does not match its signature (key " + id + ")"},
        {kMessage, sig, {Parsed(other_)}, "signed by untrusted key " + id},
        {kMessage, sig.substr(0, sig.rfind("trusted comment:")), trusted,
         "malformed signature file: no trusted comment line"},
        {kMessage, sig + "extra\n", trusted, "malformed signature file: text after the trusted comment signature"},
        {kMessage, "", trusted, "malformed signature file: no untrusted comment line"},
    };
    for (const Case& c : cases) {
      ErrorOr<std::string> verified = Verify(c.message, c.sig, c.keys);
      ASSERT_FALSE(verified) << c.error;
      EXPECT_EQ(verified.error().message(), c.error);
    }
  }
}

// The untrusted comment line is read as minisign -V reads it: refused here
// exactly where minisign refuses it (checked against minisign itself), at
// its length limit or for a NUL, with the line and the reason.
TEST_F(SignatureTest, UntrustedCommentLineAsMinisignReadsIt) {
  const std::string sig = Sign(vendor_, SignatureForm::kPrehashed);
  const std::string after_first = sig.substr(sig.find('\n'));
  const std::vector<PublicKey> trusted = {Parsed(vendor_)};
  // No signature covers the untrusted comment, so this line can be replaced and the file still
  // verifies. line_size includes the 19 bytes of the prefix but no line end.
  auto comment_of = [](size_t line_size) { return "untrusted comment: " + std::string(line_size - 19, 'c'); };
  // A CR counts towards the limit: 1021 bytes and a CR pass, 1022 and a CR do not. The strings
  // with a NUL are built with a length, as they would otherwise end at the NUL.
  struct Case {
    std::string sig;
    std::string error;  // empty: verified
  } cases[] = {
      {comment_of(1022) + after_first, ""},
      {comment_of(1021) + "\r" + after_first, ""},
      {comment_of(1023) + after_first, "malformed signature file: line 1: longer than 1022 bytes"},
      {comment_of(1022) + "\r" + after_first, "malformed signature file: line 1: longer than 1022 bytes"},
      {comment_of(4096) + after_first, "malformed signature file: line 1: longer than 1022 bytes"},
      {std::string("untrusted comment: a\0b", 23) + after_first, "malformed signature file: line 1: holds a NUL"},
      {std::string(sig).replace(sig.find("1765000000"), 1, std::string("\0", 1)),
       "malformed signature file: line 3: holds a NUL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    WriteText(message_path_ + ".minisig", c.sig);
    test::ProcessResult minisign = test::RunProcess({"minisign", "-Vm", message_path_, "-P", vendor_.public_key});
    ErrorOr<std::string> verified = Verify(kMessage, c.sig, trusted);
    if (c.error.empty()) {
      EXPECT_TRUE(verified) << verified.error().message();
      EXPECT_EQ(minisign.status, 0) << test::Diagnose(minisign);
    } else {
      ASSERT_FALSE(verified);
      EXPECT_EQ(verified.error().message(), c.error);
      EXPECT_NE(minisign.status, 0) << test::Diagnose(minisign);
    }
  }
}

TEST(PublicKeysTest, ParsesBlankSeparatedLinesAndNamesABadOne) {
  // Keys are 42 bytes: "Ed", an 8-byte id and a 32-byte Ed25519 key.
  const std::string a = "RWQ" + std::string(53, 'A');
  const std::string b = "RWQ" + std::string(52, 'A') + "B";
  ErrorOr<std::vector<PublicKey>> keys = ParsePublicKeys(" " + a + "\t" + b + "\n");
  ASSERT_TRUE(keys) << keys.error().message();
  EXPECT_EQ(keys->size(), 2u);

  // One digit short, padding that 42 bytes do not need, first bytes other than "Ed", and a
  // terminal escape sequence at the full length (7 + 49 characters). Each follows a good key, so
  // one bad key must fail the whole list.
  for (std::string bad : {a.substr(1), a + "==", "RUQ" + a.substr(3), "RWQ\x1b[2J" + a.substr(7)}) {
    ErrorOr<std::vector<PublicKey>> parsed = ParsePublicKeys(a + " " + bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error().message(), "malformed public key \"" + EscapeQuoted(bad, '"') + "\"");
  }
  EXPECT_EQ(ParsePublicKeys(" ").error().message(), "no public key given");
}

}  // namespace
}  // namespace brinkvale::signature
