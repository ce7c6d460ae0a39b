/*
 * Drives RunInstallWith with fixed reports in place of the real steps, so the gate, the order, the
 * lock and the printed text can be checked without installing anything. The fixture's runners note
 * their names in a shared list and output goes to a shared writer; a test then compares both with
 * what it expects. Tests that must look at the process while a step runs pass their own probe as a
 * step, and read the lock or the umask from inside it.
 */
#include "cmd/install_internal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/console.h"
#include "base/file_lock.h"
#include "base/files.h"
#include "cmd/report.h"
#include "steps/order.h"
#include "testing/lock_holder.h"
#include "testing/scoped_state.h"
#include "testing/temp_dir.h"

namespace brinkvale::cmd {
namespace {

using steps::Check;
using steps::Result;

const Check kPassed{"Download", steps::StatusPassed, "ok"};
const Check kSkipped{"Present", steps::StatusSkipped, "already there"};
const Check kFailed{"Download", steps::StatusFailed, "unable to fetch"};

// The heading is printed before the root test and the lock, so refused installs show it too.
const std::string kHeading = "\033[1mInstalling brinkvale components\033[0m\n\n";

// Records the order steps run in and hands back fixed reports.
class InstallHandlerTest : public ::testing::Test {
 protected:
  // The name and report are captured by value, so a runner can be called again and gives the same
  // report. It also captures this, so it must not outlive the fixture.
  StepRunner Step(const std::string& name, Result result) {
    return [this, name, result](const Context&) {
      ran_.push_back(name);
      return result;
    };
  }
  InstallEntry Entry(const std::string& name, Result result) {
    return {Step(name, std::move(result)), "Install stopped because " + name + " failed."};
  }
  // The requirements gate is recorded as "requirements", so ran_ shows whether it ran before the
  // components. out_ keeps growing from call to call, so a test that compares the output of
  // several installs has to clear it between them.
  ErrorOr<void> Install(uid_t euid, Result requirements, std::vector<InstallEntry> sequence) {
    ScopedStdoutRedirect redirect(out_);
    return RunInstallWith(Context(), euid, lock_path_, Step("requirements", std::move(requirements)), sequence);
  }

  test::TempDir tmp_;
  // Its initializer reads tmp_, so it has to stay declared after it.
  const std::string lock_path_ = tmp_.path() + "/run/brinkvale-installer.lock";
  const Result requirements_ok_{steps::Title(steps::StepId::kRequirements), {kPassed}};
  std::vector<std::string> ran_;
  StringWriter out_;
};

TEST_F(InstallHandlerTest, NonRootStopsAfterTheHeading) {
  auto result = Install(1000, requirements_ok_, {Entry("a", {"A", {kPassed}})});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "installer must be run as root or with sudo");
  EXPECT_EQ(out_.text(), kHeading);
  EXPECT_TRUE(ran_.empty());
  // The root test comes before LockExclusive, so a refused user leaves no lock file behind.
  EXPECT_FALSE(Stat(lock_path_));
}

// Another install holds the lock: this one says so, with the holder's pid,
// right after the heading, and runs nothing; once the holder is gone
// (killed: the lock ends with its process) an install runs.
TEST_F(InstallHandlerTest, AnotherInstallHoldingTheLockStopsBeforeAnyStep) {
  test::LockHolder holder(lock_path_);
  // A holder pid of 0 would be reported as "unknown", and the message expected below would not
  // match.
  ASSERT_NE(holder.pid(), 0);
  auto refused = Install(0, requirements_ok_, {Entry("a", {"A", {kPassed}})});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            fmt::format("unable to lock {}: another brinkvale-installer install is running (pid {})", lock_path_,
                        holder.pid()));
  EXPECT_EQ(out_.text(), kHeading);
  EXPECT_TRUE(ran_.empty());

  holder.Kill();
  out_.clear();
  EXPECT_TRUE(Install(0, requirements_ok_, {Entry("a", {"A", {kPassed}})}));
  // The refused install added no names, so the list holds just the second one's steps.
  EXPECT_EQ(ran_, (std::vector<std::string>{"requirements", "a"}));
}

// The lock is held from before the requirements step to the end of the last
// step, and released when the command returns, whatever it returns.
TEST_F(InstallHandlerTest, LockIsHeldWhileStepsRun) {
  std::vector<std::string> found;
  // Tries to take the lock from inside a step and notes the outcome. It reports a passed check
  // either way, so the install goes on.
  auto probe = [&](const Context&) {
    auto other = LockExclusive(lock_path_);
    found.push_back(other ? "free" : other.error().Error.message());
    return Result{"P", {kPassed}};
  };
  const std::string held = fmt::format("held by pid {}", ::getpid());
  {
    ScopedStdoutRedirect redirect(out_);
    EXPECT_TRUE(RunInstallWith(Context(), 0, lock_path_, probe, {{probe, "stop"}}));
    EXPECT_FALSE(RunInstallWith(Context(), 0, lock_path_, probe, {{probe, "stop"}, Entry("b", {"B", {kFailed}})}));
  }
  // Two entries for each install, one from the gate and one from the probe step. The failing step
  // b records nothing here.
  EXPECT_EQ(found, (std::vector<std::string>{held, held, held, held}));
  EXPECT_TRUE(LockExclusive(lock_path_));
}

// Run as root, the install adds 022 to the umask before its first step, as
// an administrator's 002 or 000 would leave what it creates writable by
// others; a stricter umask stays. Not run as root, it changes nothing.
TEST_F(InstallHandlerTest, UmaskGainsGroupAndOtherWriteBits) {
  // The expected mask is before | 022: 002 gives 022, while 027 and 077 already contain both bits.
  // In the last row the root test returns before the umask is touched, so 002 stays.
  const struct {
    uid_t euid;
    mode_t before, during;
  } rows[] = {{0, 000, 022}, {0, 002, 022}, {0, 027, 027}, {0, 077, 077}, {1000, 002, 002}};
  for (const auto& row : rows) {
    SCOPED_TRACE(fmt::format("euid {}, umask {:03o}", row.euid, row.before));
    test::ScopedUmask umask(row.before);
    std::optional<mode_t> seen;
    auto probe = [&](const Context&) {
      // The umask can only be read by setting it, so the old value is put back at once.
      const mode_t mask = ::umask(0);
      ::umask(mask);
      seen = mask;
      return Result{"P", {kPassed}};
    };
    ScopedStdoutRedirect redirect(out_);
    (void)RunInstallWith(Context(), row.euid, lock_path_, probe, {});
    const mode_t after = ::umask(0);
    ::umask(after);
    // With euid 1000 the probe never runs and seen is empty, so the mask found after the call is
    // compared instead.
    EXPECT_EQ(seen.value_or(after), row.during);
    // RunInstallWith does not restore the earlier umask, so the widened one is still in force
    // after it returns.
    EXPECT_EQ(after, row.during);
  }
}

TEST_F(InstallHandlerTest, FailedRequirementsStopBeforeAnyComponent) {
  // One failed check is enough to fail the whole report, even next to a passed one.
  Result failed{steps::Title(steps::StepId::kRequirements), {kPassed, kFailed}};
  auto result = Install(0, failed, {Entry("a", {"A", {kPassed}})});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), steps::Title(steps::StepId::kRequirements) + " failed");
  EXPECT_EQ(out_.text(), kHeading + StepReport(failed) + "\nInstall stopped because system requirements failed.\n");
  EXPECT_EQ(ran_, std::vector<std::string>{"requirements"});
}

TEST_F(InstallHandlerTest, RunsInOrderAndStopsAtTheFirstFailedReport) {
  // The skipped b does not stop the sequence. Both c and d would fail, so the error naming C shows
  // that d was never reached.
  Result a{"A", {kPassed}}, b{"B", {kSkipped}}, c{"C", {kPassed, kFailed}}, d{"D", {kFailed}};
  auto result = Install(0, requirements_ok_, {Entry("a", a), Entry("b", b), Entry("c", c), Entry("d", d)});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "C failed");
  EXPECT_EQ(ran_, (std::vector<std::string>{"requirements", "a", "b", "c"}));
  // The failing report is printed in full before its stop line, and no closing line follows.
  EXPECT_EQ(out_.text(), kHeading + StepReport(requirements_ok_) + "\n" + StepReport(a) + "\n" + StepReport(b) + "\n" +
                             StepReport(c) + "\nInstall stopped because c failed.\n");
}

TEST_F(InstallHandlerTest, ClosingLineSaysWhetherAnythingWasInstalled) {
  struct Case {
    std::string name;
    std::vector<Result> results;
    std::string closing;
  };
  const std::string all_installed =
      "\033[36mAll brinkvale components are already installed. Continue using Brinkvale.\033[0m\n";
  const std::string done = "\033[36mDone.\033[0m\n";
  // The gate's report has a passed check in each row, yet the first row still gets the "already
  // installed" line: only component results count. A report without checks does not count as
  // skipped, so it leads to "Done.", but it is no failure either.
  for (const Case& c : std::vector<Case>{
           {"all skipped", {{"A", {kSkipped}}, {"B", {kSkipped, kSkipped}}}, all_installed},
           {"one installed", {{"A", {kSkipped}}, {"B", {kSkipped, kPassed}}}, done},
           {"all installed", {{"A", {kPassed}}, {"B", {kPassed}}}, done},
           {"a report without checks", {{"A", {kSkipped}}, {"B", {}}}, done},
       }) {
    // The writer is shared by the rows, so text left from the previous one would break the
    // comparison.
    out_.clear();
    std::vector<InstallEntry> sequence;
    std::string expected = kHeading + StepReport(requirements_ok_) + "\n";
    for (const Result& r : c.results) {
      sequence.push_back(Entry(r.Title, r));
      expected += StepReport(r) + "\n";
    }
    EXPECT_TRUE(Install(0, requirements_ok_, sequence)) << c.name;
    EXPECT_EQ(out_.text(), expected + c.closing) << c.name;
  }
}

}  // namespace
}  // namespace brinkvale::cmd
