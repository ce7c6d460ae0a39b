#include "cmd/install_internal.h"

#include <gtest/gtest.h>

#include "base/console.h"
#include "cmd/report.h"

namespace brinkvale::cmd {
namespace {

using steps::Check;
using steps::Result;

const Check kPassed{"Download", steps::StatusPassed, "ok"};
const Check kSkipped{"Present", steps::StatusSkipped, "already there"};
const Check kFailed{"Download", steps::StatusFailed, "unable to fetch"};

const std::string kHeading = "\033[1mInstalling brinkvale components\033[0m\n\n";

// Records the order steps run in and hands back fixed reports.
class InstallHandlerTest : public ::testing::Test {
 protected:
  StepRunner Step(const std::string& name, Result result) {
    return [this, name, result](const Context&) {
      ran_.push_back(name);
      return result;
    };
  }
  InstallEntry Entry(const std::string& name, Result result) {
    return {Step(name, std::move(result)), "Install stopped because " + name + " failed."};
  }
  ErrorOr<void> Install(uid_t euid, Result requirements, std::vector<InstallEntry> sequence) {
    ScopedStdoutRedirect redirect(out_);
    return RunInstallWith(Context(), euid, Step("requirements", std::move(requirements)), sequence);
  }

  const Result requirements_ok_{"Step 1: system requirements", {kPassed}};
  std::vector<std::string> ran_;
  StringWriter out_;
};

TEST_F(InstallHandlerTest, NonRootStopsAfterTheHeading) {
  auto result = Install(1000, requirements_ok_, {Entry("a", {"A", {kPassed}})});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "installer must be run as root or with sudo");
  EXPECT_EQ(out_.text(), kHeading);
  EXPECT_TRUE(ran_.empty());
}

TEST_F(InstallHandlerTest, FailedRequirementsStopBeforeAnyComponent) {
  Result failed{"Step 1: system requirements", {kPassed, kFailed}};
  auto result = Install(0, failed, {Entry("a", {"A", {kPassed}})});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Step 1: system requirements failed");
  EXPECT_EQ(out_.text(), kHeading + StepReport(failed) + "\nInstall stopped because system requirements failed.\n");
  EXPECT_EQ(ran_, std::vector<std::string>{"requirements"});
}

TEST_F(InstallHandlerTest, RunsInOrderAndStopsAtTheFirstFailedReport) {
  Result a{"A", {kPassed}}, b{"B", {kSkipped}}, c{"C", {kPassed, kFailed}}, d{"D", {kFailed}};
  auto result = Install(0, requirements_ok_, {Entry("a", a), Entry("b", b), Entry("c", c), Entry("d", d)});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "C failed");
  EXPECT_EQ(ran_, (std::vector<std::string>{"requirements", "a", "b", "c"}));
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
  for (const Case& c : std::vector<Case>{
           {"all skipped", {{"A", {kSkipped}}, {"B", {kSkipped, kSkipped}}}, all_installed},
           {"one installed", {{"A", {kSkipped}}, {"B", {kSkipped, kPassed}}}, done},
           {"all installed", {{"A", {kPassed}}, {"B", {kPassed}}}, done},
           {"a report without checks", {{"A", {kSkipped}}, {"B", {}}}, done},
       }) {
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
