/*
 * Runs installBuildDependencies with the real command runner against shell scripts named like
 * package managers. Each test fills a temporary bin directory through StandInManagers and calls
 * Install, which points PATH at it and captures standard output. The scripts' log then shows what
 * was run, in what order and with which environment, while the captured output shows what was
 * announced. No real package manager is reached, because PATH holds only what the test gives.
 */
#include "steps/nginx/dependencies.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "base/console.h"
#include "base/files.h"
#include "testing/package_managers.h"
#include "testing/scoped_state.h"
#include "testing/temp_dir.h"

namespace brinkvale::steps::nginx {
namespace {

using ::brinkvale::test::kNoManager;

// A PATH of stand-in package managers that append their name, arguments and
// DEBIAN_FRONTEND to a log, and fail on the arguments given.
class StandInManagers {
 public:
  StandInManagers() : bin_(tmp_.path() + "/bin"), log_(tmp_.path() + "/log") { EXPECT_TRUE(MkdirAll(bin_)); }

  void Add(const std::string& name, const std::string& fail_on = "", int status = 0, const std::string& dir = "") {
    std::string path = (dir.empty() ? bin_ : dir) + "/" + name;
    // The script uses only shell built-ins and names /bin/sh in full, so it works with no system
    // directory on PATH. It logs before it tests fail_on, so a failing call still shows in the
    // log. fail_on is compared with all the arguments joined by spaces.
    std::ofstream(path) << "#!/bin/sh\n"
                        << "echo \"${0##*/} $* frontend=${DEBIAN_FRONTEND-unset}\" >> " << log_ << "\n"
                        << (fail_on.empty()
                                ? ""
                                : "[ \"$*\" = \"" + fail_on + "\" ] && exit " + std::to_string(status) + "\n")
                        << "exit 0\n";
    ::chmod(path.c_str(), 0755);
  }

  const std::string& dir() const { return tmp_.path(); }
  const std::string& bin() const { return bin_; }
  // A log that was never created reads as empty, which is how a test sees that nothing ran.
  std::string Log() const { return ReadFile(log_).value_or(""); }

 private:
  // Declared before bin_ and log_, whose initializers use its path.
  test::TempDir tmp_;
  std::string bin_, log_;
};

struct Outcome {
  ErrorOr<std::string> result;
  std::string printed;
};

Outcome Install(const std::string& path) {
  test::ScopedSetenv path_env("PATH", path);
  // A value unlike the one apt-get's commands set, so the log tells an override (noninteractive)
  // from plain inheritance (dialog).
  test::ScopedSetenv frontend("DEBIAN_FRONTEND", "dialog");
  StringWriter out;
  ScopedStdoutRedirect redirect(out);
  auto runner = NewCommandRunner();
  ErrorOr<std::string> result = installBuildDependencies(Context(), *runner);
  return {std::move(result), out.text()};
}

TEST(DependenciesTest, EachManagerAlone) {
  struct Case {
    std::string manager, log;
  };
  const Case cases[] = {
      {"apt-get",
       "apt-get update frontend=noninteractive\n"
       "apt-get install -y build-essential libpcre2-dev zlib1g-dev libssl-dev ca-certificates "
       "frontend=noninteractive\n"},
      {"dnf",
       "dnf install -y gcc make pcre2-devel zlib-devel openssl-devel ca-certificates "
       "frontend=dialog\n"},
      {"yum",
       "yum install -y gcc make pcre2-devel zlib-devel openssl-devel ca-certificates "
       "frontend=dialog\n"},
      {"microdnf",
       "microdnf install -y gcc make pcre2-devel zlib-devel openssl-devel "
       "ca-certificates frontend=dialog\n"},
      {"apk",
       "apk add --no-cache build-base pcre2-dev zlib-dev openssl-dev ca-certificates "
       "frontend=dialog\n"},
      {"zypper",
       "zypper --non-interactive install -y gcc make pcre2-devel zlib-devel "
       "libopenssl-devel ca-certificates frontend=dialog\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manager);
    StandInManagers managers;
    managers.Add(c.manager);
    Outcome o = Install(managers.bin());
    ASSERT_TRUE(o.result) << o.result.error().message();
    EXPECT_EQ(*o.result, "installed nginx build dependencies with " + c.manager);
    EXPECT_EQ(managers.Log(), c.log);
    // Each command is announced with its arguments, without the environment.
    std::string announced;
    std::string log = c.log;
    // Rebuilds the announcements from the expected log, a line at a time: "apt-get update
    // frontend=noninteractive" loses its ending, splits at the first blank and becomes "Running
    // apt-get [update]".
    for (size_t at = 0; at < log.size();) {
      size_t end = log.find('\n', at);
      std::string line = log.substr(at, end - at);
      line = line.substr(0, line.rfind(" frontend="));
      size_t blank = line.find(' ');
      announced += "Running " + line.substr(0, blank) + " [" + line.substr(blank + 1) + "]\n";
      at = end + 1;
    }
    EXPECT_EQ(o.printed, announced);
  }
}

// Adds the managers in the reverse of the detection order, so neither creation order nor the last
// one added can explain dnf winning.
TEST(DependenciesTest, FirstManagerInOrderWins) {
  StandInManagers managers;
  managers.Add("zypper");
  managers.Add("yum");
  managers.Add("dnf");
  Outcome o = Install(managers.bin());
  ASSERT_TRUE(o.result);
  EXPECT_EQ(*o.result, "installed nginx build dependencies with dnf");
  EXPECT_EQ(managers.Log(),
            "dnf install -y gcc make pcre2-devel zlib-devel openssl-devel ca-certificates "
            "frontend=dialog\n");
}

TEST(DependenciesTest, NoManagerRunsNothing) {
  StandInManagers managers;
  // A directory named like a manager is not a program.
  ASSERT_TRUE(MkdirAll(managers.bin() + "/apt-get"));
  // A manager reachable only through relative PATH entries is not detected.
  managers.Add("dnf", "", 0, managers.dir());
  // The working directory now holds the dnf script, so a relative PATH entry would find it.
  test::ScopedChdir cwd(managers.dir());
  // The three paths are an explicit ".", an empty entry between two colons, which a shell reads as
  // the working directory, and a wholly empty PATH.
  for (const std::string& path : {managers.bin() + ":.", managers.bin() + "::/nonexistent", std::string()}) {
    SCOPED_TRACE(path);
    Outcome o = Install(path);
    ASSERT_FALSE(o.result);
    EXPECT_EQ(o.result.error().message(), kNoManager);
    EXPECT_EQ(o.printed, "");
  }
  EXPECT_EQ(managers.Log(), "");
}

TEST(DependenciesTest, FailingCommandStopsAndNamesTheManager) {
  StandInManagers managers;
  managers.Add("apt-get", "update", 100);
  Outcome o = Install(managers.bin());
  ASSERT_FALSE(o.result);
  EXPECT_EQ(o.result.error().message(),
            "unable to install nginx build dependencies with apt-get: apt-get failed: exit status 100");
  // The exit status must still be found beneath the added message, not just in its text.
  const Error* status = o.result.error().Find(Error::Kind::kExitStatus);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->code(), 100);
  // No install line: the second command is not tried after update fails.
  EXPECT_EQ(managers.Log(), "apt-get update frontend=noninteractive\n");
  EXPECT_EQ(o.printed, "Running apt-get [update]\n");
}

}  // namespace
}  // namespace brinkvale::steps::nginx
