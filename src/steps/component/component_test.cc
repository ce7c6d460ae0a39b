/*
 * Holds the server, node and agent steps to one set of expectations. Describe wraps each package's
 * InstallStep in a Member of closures, so the parameterised tests can run any of them through
 * plain Fields, with a fake client, a temporary directory and a PATH of their own. Where the steps
 * differ in how they look for an existing executable, a test branches on presence. Separate tests
 * cover the agent's PATH search, the default values of a record, and one download from a local
 * release server over a real client.
 */
#include "steps/component/component.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/console.h"
#include "base/files.h"
#include "cmd/report.h"
#include "network/http/curl_client.h"
#include "release/settings.h"
#include "release/signed_release.h"
#include "steps/component/members.h"
#include "steps/order.h"
#include "testing/fake_http_client.h"
#include "testing/release_server.h"
#include "testing/scoped_state.h"
#include "testing/temp_dir.h"
#include "testing/tree.h"

namespace brinkvale::steps {
namespace {

using ::brinkvale::test::FakeClient;
using ::brinkvale::test::FakeReply;
using ::brinkvale::test::ReleaseServer;
using ::brinkvale::test::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kURL[] = "https://releases.example/exe";

// Compares reports by their text, which gtest prints readably.
void ExpectResult(const Result& actual, const Result& expected) {
  // A difference that StepReport does not print goes unnoticed here.
  EXPECT_EQ(cmd::StepReport(actual), cmd::StepReport(expected));
}

// Where a step looks for its executable before installing it.
enum class Presence { kInstallPath, kSearchPathOrInstallPath };

// The settings a test gives whichever step it drives.
struct Fields {
  // Empty strings and a null client are passed on unchanged, so the step under test fills in its
  // own defaults.
  std::string name, download_url, install_dir;
  std::shared_ptr<http::Client> client;
};

// One of the three steps, driven through its own package's InstallStep.
struct Member {
  std::string word;   // "server"
  std::string check;  // "Server"
  std::string title;
  Presence presence;
  // The closures hide the step's type, so three unrelated InstallStep types fit into one Member.
  std::function<Result(const Context&, const Fields&)> run;
  std::function<std::string(const Fields&)> install_path;
};

template <typename InstallStep>
Member Describe(std::string word, std::string check, std::string title, Presence presence) {
  auto make = [](const Fields& f) {
    // SignedRelease stays null, so these downloads are not verified.
    InstallStep step;
    step.Name = f.name;
    step.DownloadURL = f.download_url;
    step.InstallDir = f.install_dir;
    step.Client = f.client;
    return step;
  };
  return {std::move(word),
          std::move(check),
          std::move(title),
          presence,
          [make](const Context& ctx, const Fields& f) { return make(f).Run(ctx); },
          [make](const Fields& f) { return make(f).installPath(); }};
}

const Member& Server() {
  // A static local keeps its address for the rest of the program, which the test parameters rely
  // on as they hold pointers.
  static const Member kMember =
      Describe<server::InstallStep>("server", "Server", Title(StepId::kServer), Presence::kInstallPath);
  return kMember;
}
const Member& Node() {
  static const Member kMember =
      Describe<node::InstallStep>("node", "Node", Title(StepId::kNode), Presence::kInstallPath);
  return kMember;
}
const Member& Agent() {
  static const Member kMember =
      Describe<agent::InstallStep>("agent", "Agent", Title(StepId::kAgent), Presence::kSearchPathOrInstallPath);
  return kMember;
}

class ComponentStepTest : public ::testing::TestWithParam<const Member*> {
 protected:
  // PATH already names this directory, since path_ is set up with the fixture; here it comes into
  // being, empty, so the agent's search finds nothing.
  void SetUp() override { ASSERT_TRUE(MkdirAll(dir_.path() + "/path")); }

  const Member& member() const { return *GetParam(); }
  std::string exe() const { return "brinkvale-" + member().word; }
  // The empty name selects the default one, which exe() must match.
  Fields Settings(std::string install_dir) { return {"", kURL, std::move(install_dir), fake_}; }
  Result Run(const Fields& settings, const Context& ctx = Context()) {
    ScopedStdoutRedirect redirect(out_);
    return member().run(ctx, settings);
  }
  Check Skipped(const std::string& where) const {
    return {member().check, StatusSkipped, exe() + " already installed at " + where + "; skipping"};
  }
  Check NotFound() const { return {member().check, StatusPassed, exe() + " not found; installing latest"}; }

  // Declared before path_, whose initialiser reads it, and so also removed after PATH is restored.
  TempDir dir_;
  // No brinkvale-agent anywhere on the search path unless a test puts one there.
  test::ScopedSetenv path_{"PATH", dir_.path() + "/path"};
  std::shared_ptr<FakeClient> fake_ = std::make_shared<FakeClient>();
  StringWriter out_;
};

TEST_P(ComponentStepTest, InstallsAnAbsentExecutable) {
  FakeReply reply;
  reply.body = "ELF";
  fake_->Set(kURL, reply);
  // None of these directories below the temporary one exist, so the step has to create them.
  const std::string dir = dir_.path() + "/var/lib/bin";
  const std::string path = dir + "/" + exe();
  Result result = Run(Settings(dir));
  ExpectResult(result, (Result{member().title,
                               {NotFound(), {"Download", StatusPassed, kURL}, {"Install", StatusPassed, path}}}));
  EXPECT_EQ(*ReadFile(path), "ELF");
  // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100755
  // becomes 0755.
  EXPECT_EQ(Stat(path)->st_mode & 07777, 0755u);
  EXPECT_THAT(out_.text(), ::testing::StartsWith("Downloading " + exe() + " from " + kURL + "\n\r"));

  // A second run finds it and changes nothing.
  fake_->Set(kURL, FakeReply{});
  ExpectResult(Run(Settings(dir)), (Result{member().title, {Skipped(path)}}));
  EXPECT_EQ(*ReadFile(path), "ELF");
  // Counts both runs: the one request is from the first.
  EXPECT_EQ(fake_->requests().size(), 1u);
}

TEST_P(ComponentStepTest, AnythingAtTheInstallPathCountsAsInstalled) {
  const std::string path = dir_.path() + "/" + exe();
  for (bool directory : {false, true}) {
    // The file of the first pass has to go, or MkdirAll could not make a directory there in the
    // second.
    ASSERT_TRUE(RemoveAll(path));
    if (directory) {
      ASSERT_TRUE(MkdirAll(path));
    } else {
      std::ofstream(path) << "not executable";
      ::chmod(path.c_str(), 0644);
    }
    // Neither pass leaves anything executable that PATH could offer, so the agent too falls
    // through to its check of the install path.
    ExpectResult(Run(Settings(dir_.path())), (Result{member().title, {Skipped(path)}}));
  }
  EXPECT_THAT(fake_->requests(), IsEmpty());
}

TEST_P(ComponentStepTest, ADanglingLinkIsReplaced) {
  const std::string path = dir_.path() + "/" + exe();
  ASSERT_EQ(::symlink("/nonexistent/target", path.c_str()), 0);
  fake_->Set(kURL, FakeReply{});
  // Stat follows the link and finds no target, so the step goes on to all three checks: not found,
  // download, install.
  EXPECT_EQ(Run(Settings(dir_.path())).Checks.size(), 3u);
  struct stat st;
  // lstat does not follow links, so a regular file here proves that the link itself was replaced.
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_P(ComponentStepTest, AFailedDownloadReportsTwoChecks) {
  const std::string dir = dir_.path() + "/bin";
  // No reply is set for the URL, which the fake client answers with 404.
  Result result = Run(Settings(dir));
  ExpectResult(result,
               (Result{member().title,
                       {NotFound(),
                        {"Download", StatusFailed,
                         "unable to download latest " + member().word + ": unable to download file: 404 Not Found"}}}));
  EXPECT_THAT(test::Names(dir), IsEmpty());  // the directory stays, without temporary files

  // The first run installed nothing, so the second gets as far as the download again, now with a
  // context cancelled beforehand.
  CancelScope scope;
  scope.Cancel();
  Result canceled = Run(Settings(dir), scope.context());
  EXPECT_EQ(canceled.Checks.back().Details,
            "unable to download latest " + member().word + ": unable to download file: context canceled");
}

TEST_P(ComponentStepTest, AnInstallPathBelowAFile) {
  // A path element that is a regular file: the server and node steps cannot
  // examine the path; the agent treats it as absent and fails to prepare.
  const std::string file = dir_.path() + "/file";
  std::ofstream(file) << "x";
  const std::string path = file + "/" + exe();
  Result result = Run(Settings(file));
  if (member().presence == Presence::kSearchPathOrInstallPath) {
    ExpectResult(result, (Result{member().title,
                                 {NotFound(),
                                  {"Install dir", StatusFailed,
                                   "unable to prepare " + file + ": mkdir " + file + ": not a directory"}}}));
  } else {
    ExpectResult(
        result,
        (Result{member().title,
                {{member().check, StatusFailed, "unable to check " + path + ": stat " + path + ": not a directory"}}}));
  }
  // On both branches the step ends before the download.
  EXPECT_THAT(fake_->requests(), IsEmpty());
}

TEST_P(ComponentStepTest, InstallDirIsNormalised) {
  const std::string clean = dir_.path() + "/a/" + exe();
  // Neither directory exists yet, so the result comes from the text alone: "b/../a/." plus
  // "/brinkvale-node" reduces to "a/brinkvale-node".
  for (std::string dir : {dir_.path() + "/a/", dir_.path() + "/./a//", dir_.path() + "/b/../a/."}) {
    EXPECT_EQ(member().install_path(Settings(dir)), clean) << dir;
  }
  ASSERT_TRUE(MkdirAll(dir_.path() + "/a"));
  ASSERT_TRUE(MkdirAll(dir_.path() + "/b"));
  std::ofstream(clean) << "x";
  ExpectResult(Run(Settings(dir_.path() + "/b/../a/.")), (Result{member().title, {Skipped(clean)}}));
}

TEST_P(ComponentStepTest, EmptyFieldsFallBackToTheDefaults) {
  const std::string default_dir = member().word == "agent" ? "/usr/local/bin" : "/var/lib/brinkvale/bin";
  // This only computes the path, so the real system directories are left alone.
  EXPECT_EQ(member().install_path({}), default_dir + "/" + exe());
}

// The generator names each test after its word, as in InstallsAnAbsentExecutable/agent; gtest
// requires these suffixes to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(AllComponents, ComponentStepTest, ::testing::Values(&Server(), &Node(), &Agent()),
                         [](const auto& info) { return info.param->word; });

TEST(AgentStepTest, AnAgentOnTheSearchPathIsReportedThere) {
  TempDir dir;
  ASSERT_TRUE(MkdirAll(dir.path() + "/elsewhere"));
  const std::string found = dir.path() + "/elsewhere/brinkvale-agent";
  std::ofstream(found) << "#!/bin/sh\n";
  ::chmod(found.c_str(), 0755);
  // The first entry does not exist, so the search has to go on to the second.
  test::ScopedSetenv path("PATH", "/nonexistent:" + dir.path() + "/elsewhere");

  agent::InstallStep step;
  step.InstallDir = dir.path() + "/install";
  auto fake = std::make_shared<FakeClient>();
  step.Client = fake;
  ExpectResult(step.Run(Context()),
               (Result{Title(StepId::kAgent),
                       {{"Agent", StatusSkipped, "brinkvale-agent already installed at " + found + "; skipping"}}}));
  EXPECT_EQ(agent::installedAgentPath("brinkvale-agent", "/nonexistent/x"), std::make_pair(found, true));
  // A skipped run does not even create the install directory.
  EXPECT_FALSE(Stat(dir.path() + "/install"));
  EXPECT_THAT(fake->requests(), IsEmpty());

  // A match through a relative entry does not count.
  test::ScopedChdir cwd(dir.path() + "/elsewhere");
  // The current directory holds a matching executable, so it is the relative entry alone that
  // rules it out; the install path is missing as well, hence the empty answer.
  test::ScopedSetenv dot_path("PATH", ".");
  EXPECT_EQ(agent::installedAgentPath("brinkvale-agent", dir.path() + "/install/brinkvale-agent"),
            std::make_pair(std::string(), false));
}

// The tests compare this SignedRelease pointer and make no request through it.
const release::Origin kOrigin{.Base = "https://releases.test:8443",
                              .SignedRelease = std::make_shared<release::SignedRelease>("", "https://releases.test/s")};

// An empty record behaves as the constructed one; one built from an origin
// differs only in where it downloads from and what it verifies against.
template <typename InstallStep>
void ExpectDefaults(const InstallStep& constructed, const InstallStep& from_origin, const std::string& name,
                    const std::string& dir) {
  const InstallStep empty;
  EXPECT_EQ(constructed.DownloadURL, std::string(release::DefaultBase()) + "/releases/bin/" + name);
  EXPECT_EQ(constructed.SignedRelease, nullptr);
  EXPECT_EQ(from_origin.DownloadURL, "https://releases.test:8443/releases/bin/" + name);
  EXPECT_EQ(from_origin.SignedRelease, kOrigin.SignedRelease);
  for (const InstallStep& step : {constructed, from_origin}) {
    EXPECT_EQ(step.Name, name);
    EXPECT_EQ(step.InstallDir, dir);
    EXPECT_NE(step.Client, nullptr);
  }
  EXPECT_EQ(empty.name(), name);
  EXPECT_EQ(empty.downloadURL(), constructed.DownloadURL);
  EXPECT_EQ(empty.installDir(), dir);
  EXPECT_EQ(empty.installPath(), dir + "/" + name);
  EXPECT_NE(empty.client(), nullptr);
  // Both clients live until the comparison ends, so the second cannot reuse the address of the
  // first.
  EXPECT_NE(empty.client(), empty.client());  // a new client for every download
}

TEST(ComponentDefaultsTest, ConstructedAndEmptyRecordsAgree) {
  ExpectDefaults(server::NewInstallStep(), server::NewInstallStep(kOrigin), "brinkvale-server",
                 "/var/lib/brinkvale/bin");
  ExpectDefaults(node::NewInstallStep(), node::NewInstallStep(kOrigin), "brinkvale-node", "/var/lib/brinkvale/bin");
  ExpectDefaults(agent::NewInstallStep(), agent::NewInstallStep(kOrigin), "brinkvale-agent", "/usr/local/bin");
}

TEST(ComponentStepServerTest, InstallsFromARealReleaseServer) {
  TempDir root, install;
  ASSERT_TRUE(MkdirAll(root.path() + "/releases/bin"));
  std::ofstream(root.path() + "/releases/bin/brinkvale-node") << "node binary";
  auto server = ReleaseServer::Start(root.path());
  ASSERT_TRUE(server) << server.error().message();

  node::InstallStep step = node::NewInstallStep();
  step.DownloadURL = (*server)->url("/releases/bin/brinkvale-node");
  step.InstallDir = install.path() + "/bin";
  // The local server's certificate is checked against the CA file it hands out.
  step.Client = http::NewClientForTesting(std::chrono::seconds(60), (*server)->ca_file());
  StringWriter out;
  Result result;
  {
    // The redirect ends with this block, so failures of the assertions below are printed to the
    // real stdout.
    ScopedStdoutRedirect redirect(out);
    result = step.Run(Context());
  }
  EXPECT_TRUE(result.Passed()) << result.Checks.back().Details;
  EXPECT_EQ(*ReadFile(install.path() + "/bin/brinkvale-node"), "node binary");
  EXPECT_THAT(out.text(), ::testing::StartsWith("Downloading brinkvale-node from " + step.DownloadURL + "\n\r"));
  // "node binary" is 11 bytes, hence 11 B/11 B and a full bar of 30 marks; the rate varies from
  // run to run, so it is matched by a pattern.
  EXPECT_THAT(out.text(), ::testing::ContainsRegex("\rDownloading brinkvale-node  \\[#{30}\\]  100/100%  11 B/11 B  "
                                                   "[0-9.]+ [KMGTP]?B/s\n$"));
}

}  // namespace
}  // namespace brinkvale::steps
