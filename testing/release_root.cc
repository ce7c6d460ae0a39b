/*
 * Checks whether the release executables can be tested here, and lays out small root file systems
 * for them. The checks build on each other: KeyedInstallerMissing first asks ReleaseBuildMissing,
 * then reads the installer's own note through TrustedKeysNote and looks for the test key in it.
 * Their answers serve as skip reasons, so a machine without a release build skips rather than
 * fails.
 */
#include "testing/release_root.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/files.h"
#include "testing/signing.h"
#include "testing/tree.h"

namespace brinkvale::test {

std::string ReleaseDist() { return BRINKVALE_SOURCE_DIR "/dist"; }

bool ReleaseBuildMissing(const std::vector<const char*>& names) {
  if (::geteuid() != 0) return true;
  for (const char* name : names) {
    if (::access((ReleaseDist() + "/" + name).c_str(), X_OK) != 0) return true;
  }
  return false;
}

std::string TrustedKeysNote(const std::string& executable) {
  ProcessResult notes = RunProcess({"readelf", "-n", "--wide", executable});
  constexpr std::string_view kPrefix = "Packaging Metadata: ";
  const size_t at = notes.out.find(kPrefix);
  if (notes.status != 0 || at == std::string::npos) return "";
  // The value runs to the end of its line. When no newline follows, find gives npos, and the huge
  // count makes substr take the rest of the output.
  const size_t from = at + kPrefix.size();
  return notes.out.substr(from, notes.out.find('\n', from) - from);
}

std::string KeyedInstallerMissing() {
  if (ReleaseBuildMissing({kKeyedInstaller})) return "no dist/brinkvale-installer (or not root)";
  // The closing quote is part of the search text, so a longer key that merely begins with the test
  // key does not match.
  if (TrustedKeysNote(ReleaseDist() + "/" + kKeyedInstaller).find("\"key\":\"" + TestReleaseKey().public_key + "\"") ==
      std::string::npos) {
    return "dist/brinkvale-installer does not trust the test key: run scripts/build-release --release-keys "
           "build/test-release-key/release.pub";
  }
  return "";
}

void ReleaseBuildTest::SetUp() {
  if (ReleaseBuildMissing(needs_)) GTEST_SKIP() << "no release build in dist/ (or not root)";
}

ProcessResult RunCaptured(const std::vector<std::string>& argv) {
  ProcessOptions options;
  options.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  options.environment = Environment::kOnlyGiven;
  options.timeout = std::chrono::seconds(600);
  return RunProcess(argv, options);
}

void CopyTestFile(const std::string& from, const std::string& to) {
  auto content = ReadFile(from);
  ASSERT_TRUE(content) << content.error().message();
  // The mask drops the file type bits: 0100755 becomes 0755.
  WriteText(to, *content, Stat(from)->st_mode & 07777);
}

void MakeBareRoot(const std::string& root, std::initializer_list<const char*> names) {
  for (const char* name : names) CopyTestFile(ReleaseDist() + "/" + name, root + "/" + name);
  ASSERT_TRUE(MkdirAll(root + "/dev"));
  ASSERT_EQ(::mknod((root + "/dev/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  WriteText(root + "/etc/hosts", "127.0.0.1 releases.brinkvale.io\n");
}

}  // namespace brinkvale::test
