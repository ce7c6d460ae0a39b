/*
 * Runs minisign and sha256sum through RunProcess and reads back the files or output they produce.
 * A tool that fails becomes a test failure carrying Diagnose's text, but the key and signature
 * functions still return a value, so their callers run on. To sign a directory's sums, call
 * WriteSums first, since SignFile signs the file as it stands.
 */
#include "testing/signing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "testing/subprocess.h"
#include "testing/tree.h"

namespace brinkvale::test {
namespace {

// Finds the first line after the opening one that starts with RW. For "c\nRWab\n", start is 1 and
// the next newline is at 6, so substr(2, 4) gives "RWab". Without a closing newline the length is
// huge and substr stops at the end of the text.
std::string PublicKeyLine(const std::string& pub_path) {
  std::string text = ReadText(pub_path);
  size_t start = text.find("\nRW");
  EXPECT_NE(start, std::string::npos) << text;
  if (start == std::string::npos) return {};
  return text.substr(start + 1, text.find('\n', start + 1) - start - 1);
}

}  // namespace

SigningKey NewSigningKey(const std::string& dir, const std::string& name) {
  const std::string pub = dir + "/" + name + ".pub";
  const std::string sec = dir + "/" + name + ".key";
  // With -f, minisign replaces a key pair of the same name.
  ProcessResult made = RunProcess({"minisign", "-G", "-W", "-f", "-p", pub, "-s", sec});
  EXPECT_EQ(made.status, 0) << Diagnose(made);
  return {PublicKeyLine(pub), sec};
}

SigningKey TestReleaseKey() { return {PublicKeyLine(BRINKVALE_TEST_PUBLIC_KEY_FILE), BRINKVALE_TEST_SECRET_KEY_FILE}; }

std::string SignFile(const SigningKey& key, const std::string& file, const std::string& trusted_comment,
                     SignatureForm form) {
  std::vector<std::string> argv = {"minisign", "-S", "-s", key.secret_path, "-m", file, "-t", trusted_comment};
  if (form == SignatureForm::kLegacy) argv.push_back("-l");
  ProcessResult signed_file = RunProcess(argv);
  EXPECT_EQ(signed_file.status, 0) << Diagnose(signed_file);
  return ReadText(file + ".minisig");
}

void WriteSums(const std::string& dir) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::string rel = std::filesystem::relative(entry.path(), dir).string();
    // Leaves out the results of an earlier run. Only the top-level names match, so a
    // sub/SHA256SUMS is still listed.
    if (rel != "SHA256SUMS" && rel != "SHA256SUMS.minisig") files.push_back(rel);
  }
  // Directory iteration has no fixed order; sorting makes the sums repeatable.
  std::sort(files.begin(), files.end());
  std::vector<std::string> argv = {"sha256sum", "--"};
  argv.insert(argv.end(), files.begin(), files.end());
  ProcessResult sums = RunProcess(argv, {.env = {"LC_ALL=C"}, .dir = dir});
  // Returns on failure, so no SHA256SUMS is written from a failed run.
  ASSERT_EQ(sums.status, 0) << Diagnose(sums);
  WriteText(dir + "/SHA256SUMS", sums.out);
}

}  // namespace brinkvale::test
