// Our signature check against minisign -V (0.11) on a generated table of
// mutated signature files, in both forms: whatever we accept, minisign
// accepts with the same trusted comment. We may refuse more; those cases
// are printed.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include "base/signature.h"
#include "testing/base64.h"
#include "testing/lines.h"
#include "testing/signing.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"
#include "testing/tree.h"

namespace brinkvale::signature {
namespace {

using ::brinkvale::test::JoinLines;
using ::brinkvale::test::SplitLines;

using ::brinkvale::test::SignatureForm;

constexpr char kManifest[] =
    "# size 31 bin/brinkvale-agent\n"
    "bdccdb13eba6ef9a0ad1c6745c926d3c601a9d70e93dc4781b88da32062358c4  bin/brinkvale-agent\n";

struct Mutant {
  std::string name;
  std::string file;
};

// The signature file with its second line's decoded bytes changed by edit.
std::string WithSignatureBytes(const std::string& file, const std::function<void(std::string&)>& edit) {
  std::vector<std::string> lines = SplitLines(file);
  // The edits index raw as far as byte 9 or drop its last byte, so file must be a well-formed
  // signature: a second line that does not decode would leave raw empty.
  std::string raw = test::DecodedBase64(lines[1]).value_or("");
  edit(raw);
  lines[1] = test::EncodedBase64(raw);
  return JoinLines(lines);
}

// Mutants of one signature file, named by what was done; rng drives the
// positions and bytes, so the table is the same on every run.
void AddMutants(const std::string& form, const std::string& file, const std::string& other_key_sig, std::mt19937& rng,
                std::vector<Mutant>& out) {
  auto add = [&](const std::string& what, std::string mutated) {
    out.push_back({form + ": " + what, std::move(mutated)});
  };
  add("as signed", file);
  // The code below counts on four lines: the untrusted comment, the signature, the trusted
  // comment, and the signature over that comment.
  const std::vector<std::string> lines = SplitLines(file);
  for (size_t l = 0; l < lines.size(); ++l) {
    auto with_line = [&](std::string line) {
      // A new copy for each call, so changes do not add up: a mutant differs from the signed file
      // in this one line.
      std::vector<std::string> copy = lines;
      copy[l] = std::move(line);
      return JoinLines(copy);
    };
    const std::string& line = lines[l];
    for (int i = 0; i < 4; ++i) {
      // Needs a line that is not empty, as a remainder by zero is undefined. Each draw has a
      // statement of its own, which fixes their order; as arguments of one call their order would
      // be unspecified.
      const size_t at = rng() % line.size();
      const auto bit = static_cast<char>(1 << (rng() % 8));
      std::string flipped = line;
      // A flip can also make a line end: 'J' (0x4a) xor 0x40 is 0x0a, which splits the line in
      // two.
      flipped[at] ^= bit;
      add(fmt::format("line {} byte {} xor {:#04x}", l + 1, at, static_cast<unsigned char>(bit)), with_line(flipped));
      const size_t insert_at = rng() % (line.size() + 1);
      const auto byte = static_cast<char>(rng() % 256);
      add(fmt::format("line {} byte {:#04x} inserted at {}", l + 1, static_cast<unsigned char>(byte), insert_at),
          with_line(std::string(line).insert(insert_at, 1, byte)));
      const size_t erase_at = rng() % line.size();
      add(fmt::format("line {} byte {} deleted", l + 1, erase_at), with_line(std::string(line).erase(erase_at, 1)));
    }
    add(fmt::format("line {} ends in CR", l + 1), with_line(line + "\r"));
    add(fmt::format("line {} ends in a blank", l + 1), with_line(line + " "));
    add(fmt::format("line {} begins with a blank", l + 1), with_line(" " + line));
    add(fmt::format("line {} holds a NUL", l + 1), with_line(std::string(line).insert(line.size() / 2, 1, '\0')));
    add(fmt::format("line {} removed", l + 1), [&] {
      std::vector<std::string> copy = lines;
      copy.erase(copy.begin() + static_cast<long>(l));
      return JoinLines(copy);
    }());
    add(fmt::format("line {} twice", l + 1), [&] {
      std::vector<std::string> copy = lines;
      copy.insert(copy.begin() + static_cast<long>(l), line);
      return JoinLines(copy);
    }());
    if (l == 1 || l == 3) {
      // The last base64 digit before the padding holds bits that decode to
      // nothing: set them.
      std::string loose = line;
      const size_t last = loose.find_last_not_of('=');
      const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
      // The alphabet is in base64 order, so a digit's index is its value: 'g' is 32, and 32 | 1 is
      // 33, 'h'. The decoded bytes stay the same; only the text differs.
      loose[last] = alphabet[alphabet.find(loose[last]) | 1];
      add(fmt::format("line {} with a padding bit set", l + 1), with_line(loose));
      add(fmt::format("line {} without its padding", l + 1), with_line(line.substr(0, last + 1)));
    }
  }
  // In order: nothing, one byte, the first line without and with its line end, half the file, and
  // the file without its last two bytes and without its last one.
  for (size_t size : {size_t{0}, size_t{1}, file.find('\n'), file.find('\n') + 1, file.size() / 2, file.size() - 2,
                      file.size() - 1}) {
    add(fmt::format("cut to {} bytes", size), file.substr(0, size));
  }
  std::string crlf;
  for (const std::string& line : lines) crlf += line + "\r\n";
  add("CR LF line ends", crlf);
  add("an empty line after", file + "\n");
  add("a fifth line", file + "extra\n");
  add("an empty line before", "\n" + file);
  for (size_t size : {1022, 1023, 1024, 4096}) {
    std::vector<std::string> copy = lines;
    // 19 is the length of "untrusted comment: ", so size counts the whole line without its line
    // end; 1022 leaves 1003 times 'c'.
    copy[0] = "untrusted comment: " + std::string(size - 19, 'c');
    add(fmt::format("an untrusted comment line of {} bytes", size), JoinLines(copy));
  }
  add("untrusted comment prefix in upper case", "U" + file.substr(1));
  add("no trusted comment prefix", [&] {
    std::vector<std::string> copy = lines;
    copy[2] = copy[2].substr(std::string("trusted comment: ").size());
    return JoinLines(copy);
  }());
  // The first two bytes name the form: "ED" is prehashed, "Ed" legacy. The swap changes this label
  // alone, so the signature is checked against the other form's input and does not match.
  const std::string algorithm = test::DecodedBase64(lines[1]).value_or("").substr(0, 2);
  add("algorithm Ed and ED swapped",
      WithSignatureBytes(file, [&](std::string& raw) { raw[1] = algorithm == "ED" ? 'd' : 'D'; }));
  add("algorithm EX", WithSignatureBytes(file, [](std::string& raw) { raw[1] = 'X'; }));
  // Bytes 2 to 9 of the decoded line are the key id, after the two algorithm bytes; this changes
  // the first and the last of them, named 0 and 7.
  for (size_t i : {2, 9}) {
    add(fmt::format("key id byte {} changed", i - 2), WithSignatureBytes(file, [i](std::string& raw) { raw[i] ^= 1; }));
  }
  add("signature bytes cut short", WithSignatureBytes(file, [](std::string& raw) { raw.pop_back(); }));
  add("signature bytes one too many", WithSignatureBytes(file, [](std::string& raw) { raw.push_back('\0'); }));
  add("signed by the other key", other_key_sig);
  add("the other key's comment signature", [&] {
    std::vector<std::string> copy = lines;
    // Both keys sign the same trusted comment, so who signed it is the only thing wrong here.
    copy[3] = SplitLines(other_key_sig)[3];
    return JoinLines(copy);
  }());
  add("lines 2 and 4 swapped", [&] {
    std::vector<std::string> copy = lines;
    std::swap(copy[1], copy[3]);
    return JoinLines(copy);
  }());
}

TEST(SignatureAgainstMinisignTest, AcceptsNothingMinisignRefuses) {
  test::TempDir dir;
  const test::SigningKey vendor = test::NewSigningKey(dir.path(), "vendor");
  const test::SigningKey other = test::NewSigningKey(dir.path(), "other");
  const std::string message = dir.path() + "/SHA256SUMS";
  test::WriteText(message, kManifest);
  // minisign gets the same text through -P, so both sides trust the vendor key and nothing else.
  ErrorOr<std::vector<PublicKey>> trusted = ParsePublicKeys(vendor.public_key);
  ASSERT_TRUE(trusted) << trusted.error().message();

  // One generator serves both forms, so a draw added or removed shifts the positions and bytes of
  // the mutants after it.
  std::mt19937 rng(25);
  std::vector<Mutant> mutants;
  const std::string kit_comment = "timestamp:1797467403\texpires:1800059403\tfile:SHA256SUMS";
  for (SignatureForm form : {SignatureForm::kPrehashed, SignatureForm::kLegacy}) {
    const std::string name = form == SignatureForm::kLegacy ? "legacy" : "prehashed";
    const std::string other_sig = test::SignFile(other, message, kit_comment, form);
    AddMutants(name, test::SignFile(vendor, message, kit_comment, form), other_sig, rng, mutants);
    // Real signatures over long trusted comments (minisign -S fails with
    // "xfprintf() overflow" at 8000 bytes).
    for (size_t size : {1000, 4000}) {
      mutants.push_back({fmt::format("{}: a trusted comment of {} bytes", name, size),
                         test::SignFile(vendor, message, std::string(size, 't'), form)});
    }
  }

  int ours = 0, theirs = 0;
  std::vector<std::string> stricter;
  for (const Mutant& m : mutants) {
    // minisign -V looks for the signature beside the message under this name, so the mutant must
    // be written before the run.
    test::WriteText(message + ".minisig", m.file);
    test::ProcessResult minisign = test::RunProcess({"minisign", "-Vm", message, "-P", vendor.public_key});
    ErrorOr<std::string> comment = Verify(kManifest, m.file, *trusted);
    theirs += minisign.status == 0;
    ours += comment.has_value();
    // Without these two checks the test would also pass if Verify refused every file.
    if (m.name.ends_with(": as signed")) {
      EXPECT_TRUE(comment) << m.name << ": " << comment.error().message();
      EXPECT_EQ(minisign.status, 0) << m.name << "\n" << test::Diagnose(minisign);
    }
    if (comment) {
      EXPECT_EQ(minisign.status, 0) << m.name << ": we accept, minisign refuses\n" << test::Diagnose(minisign);
      // The line ends on both sides belong to the search, so a comment that we cut short or read
      // with something added is not found.
      EXPECT_NE(minisign.out.find("\nTrusted comment: " + *comment + "\n"), std::string::npos)
          << m.name << ": we read the trusted comment " << *comment << "\n"
          << test::Diagnose(minisign);
    } else if (minisign.status == 0) {
      stricter.push_back(m.name + ": " + comment.error().message());
    }
  }
  std::cout << fmt::format("{} mutants: we accept {}, minisign accepts {}; only minisign accepts {}:\n", mutants.size(),
                           ours, theirs, stricter.size());
  for (const std::string& s : stricter) std::cout << "  " << s << "\n";
}

}  // namespace
}  // namespace brinkvale::signature
