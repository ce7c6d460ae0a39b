// Helpers for tests of the static release executables (dist/, made by
// scripts/build-release): bare root file systems and captured child runs.
#ifndef BRINKVALE_TESTING_RELEASE_ROOT_H_
#define BRINKVALE_TESTING_RELEASE_ROOT_H_

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testing/subprocess.h"

namespace brinkvale::test {

// Where scripts/build-release puts the release executables.
std::string ReleaseDist();

// True when the release tests cannot run: not root (chroot, mknod), or one
// of the named executables is missing from ReleaseDist().
bool ReleaseBuildMissing(const std::vector<const char*>& names);

// The release build's installers (scripts/build-release): the one built with
// --release-keys, which scripts/test builds with the test build's key, and
// its twin that trusts no key.
inline constexpr char kKeyedInstaller[] = "brinkvale-installer";
inline constexpr char kUnverifiedInstaller[] = "brinkvale-installer-unverified";

// The text of the packaging metadata note in which an installer records the
// keys it trusts (src/main.cc), as "readelf -n" prints it; empty without one.
std::string TrustedKeysNote(const std::string& executable);

// Why the signed-release tests cannot run the keyed installer: it is
// missing, or it does not trust TestReleaseKey(); empty when they can.
std::string KeyedInstallerMissing();

// A test of the release executables: skipped, with the reason, when
// ReleaseBuildMissing(needs) (by default the unverified installer alone).
// Parameterised fixtures add ::testing::WithParamInterface.
class ReleaseBuildTest : public ::testing::Test {
 protected:
  explicit ReleaseBuildTest(std::vector<const char*> needs = {kUnverifiedInstaller}) : needs_(std::move(needs)) {}
  void SetUp() override;

 private:
  std::vector<const char*> needs_;
};

// Runs argv (argv[0] an absolute path) with nothing but a standard PATH in
// its environment, so no proxy setting of the caller leaks in; standard
// input is /dev/null.
ProcessResult RunCaptured(const std::vector<std::string>& argv);

// Copies a file, keeping its permission bits.
void CopyTestFile(const std::string& from, const std::string& to);

// Fills root with the named release executables at its top, /dev/null, and
// an /etc/hosts that puts releases.brinkvale.io at 127.0.0.1; nothing else.
void MakeBareRoot(const std::string& root, std::initializer_list<const char*> names);

}  // namespace brinkvale::test

#endif  // BRINKVALE_TESTING_RELEASE_ROOT_H_
