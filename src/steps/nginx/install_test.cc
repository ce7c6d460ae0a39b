/*
 * Exercises the nginx install step from its first look at the disk to the final default page,
 * without touching the real system. A World places the step's paths under a temporary root,
 * answers its downloads from canned listings and plays the part of its commands, so a test
 * arranges files or flags, calls Run, then compares the reported checks, the command lines and
 * what is left on disk. Some tests call Run several times on one World, because the files left by
 * one run decide what the next one does. The last group instead calls build with real sh and make
 * on a tiny tree.
 */
#include "steps/nginx/install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/console.h"
#include "base/files.h"
#include "release/layout.h"
#include "steps/nginx/index_page.h"
#include "steps/order.h"
#include "testing/fake_http_client.h"
#include "testing/fake_runner.h"
#include "testing/package_managers.h"
#include "testing/scoped_state.h"
#include "testing/temp_dir.h"
#include "testing/tree.h"

namespace brinkvale::steps::nginx {
namespace {

using ::brinkvale::test::kNoManager;

// The source tree's stock pages, which make install copies.
constexpr char kStockIndex[] = "<h1>Welcome to nginx!</h1>\n";
constexpr char kStock50x[] = "<h1>An error occurred.</h1>\n";

// A step whose every path lies in a temporary root, with a recording runner,
// a release server stand-in serving a source tree and a PATH that holds only
// a stand-in "apk".
class World {
 public:
  // Members are initialised in declaration order, not in the order written here: tmp_ before bin_,
  // bin_ before path_, and out, declared further up, before redirect_, which writes into it.
  // Moving a declaration can hand one of them an object that does not exist yet.
  World() : bin_(tmp_.path() + "/bin"), path_("PATH", bin_), redirect_(out) {
    // Assigned in the body because root is declared before tmp_ and so could not be initialised
    // from it in the list above.
    root = tmp_.path() + "/root";
    EXPECT_TRUE(MkdirAll(bin_));
    test::WriteText(bin_ + "/apk", "#!/bin/sh\nexit 0\n", 0755);  // never run: the runner is fake
    runner = std::make_shared<test::FakeRunner>();
    // The URL ends in a slash: the replies below are registered by appending names straight to it,
    // as in SourceURL + "configure".
    step.SourceURL = std::string("https://releases.test") + std::string(release::kNginxSource);
    step.BuildParent = root + "/usr/local/brinkvale";
    step.BinaryPath = root + "/usr/local/brinkvale/nginx/sbin/brinkvale-nginx";
    step.Client = client;
    step.Runner = runner;
    step.ConfigPath = root + "/etc/brinkvale/nginx/nginx.conf";
    step.AccessLogPath = root + "/var/log/brinkvale/nginx/access.log";
    step.ErrorLogPath = root + "/var/log/brinkvale/nginx/error.log";
    step.IndexPath = root + "/usr/local/brinkvale/nginx/html/index.html";
    step.MarkerPath = root + "/usr/local/brinkvale/nginx/install-complete";
    // The download follows links in listings like this one, and a name ending in a slash is a
    // directory with a listing of its own. Each name listed needs a matching reply, so a file
    // added to a listing must be served as well.
    ServeSource(R"(<a href="configure">configure</a> <a href="auto/">auto/</a> <a href="html/">html/</a>)");
    Serve(step.SourceURL + "configure", "exit 0\n");
    Serve(step.SourceURL + "html/", R"(<a href="index.html">index.html</a> <a href="50x.html">50x.html</a>)");
    Serve(step.SourceURL + "html/index.html", kStockIndex);
    Serve(step.SourceURL + "html/50x.html", kStock50x);
    Serve(step.SourceURL + "auto/", R"(<a href="cc">cc</a>)");
    Serve(step.SourceURL + "auto/cc", "cc\n");
    // Stands in for each command the step runs. The lambda holds this, so a World must stay where
    // it was constructed and cannot be copied or moved while its runner is in use.
    runner->respond = [this](const test::RecordedCommand& command) -> ErrorOr<void> {
      // Read while the command "runs", since the build directory is gone by the time Run returns.
      if (command.name == "sh") configure_mode = Stat(command.dir + "/configure").value().st_mode & 0777;
      // A prefix match: "make -j" hits "make -j8" but not "make install". The test for empty is
      // needed because an empty prefix equals the first zero characters of every line and would
      // fail each command. The failure returns before the hooks below, so a command failed this
      // way leaves no effect on disk.
      if (fail_command == command.Line().substr(0, fail_command.size()) && !fail_command.empty()) {
        return Fail(Error::Wrap(command.name + " failed", Error::ExitStatus(fail_status)));
      }
      // The moment between preparation and the creation of the build directory, which lets a test
      // disturb the file system after the step has already prepared its directories.
      if (command.name == "apk" && on_dependencies) on_dependencies();
      if (command.Line() == "make install") {
        // Both observations come before MakeInstall and the hook, so they show what the step
        // itself had arranged when make install started. A missing pending record reads as an
        // empty string.
        marked_during_make_install = Stat(step.MarkerPath).has_value();
        pending_during_make_install = ReadFile(Join(Dir(step.MarkerPath), "install-pending")).value_or("");
        if (make_install_creates) MakeInstall();
        if (on_make_install) on_make_install();
        // Unlike fail_command, this fails after the files were written, which leaves an install
        // that may look whole although make reported an error.
        if (make_install_cut_short) return Fail(Error::Wrap("make failed", Error::ExitStatus(2)));
      }
      return {};
    };
  }

  // The source tree's top listing; an absent one is a 404.
  void ServeSource(std::optional<std::string> listing) {
    if (listing) {
      Serve(step.SourceURL, *std::move(listing));
    } else {
      // The step reports this status text in its Download check, where the "download fails" case
      // looks for it.
      client->Set(step.SourceURL, test::WithStatus(404, "404 Not Found"));
    }
  }

  // What nginx's make install does, in its order: an executable already
  // there is moved aside to ".old"; the configuration is copied only where
  // no file stands, and the stock pages only where no html/ stands.
  void MakeInstall() {
    EXPECT_TRUE(MkdirAll(Dir(step.BinaryPath)));
    if (Stat(step.BinaryPath)) {
      EXPECT_EQ(::rename(step.BinaryPath.c_str(), (step.BinaryPath + ".old").c_str()), 0);
    }
    test::WriteText(step.BinaryPath, "#!/bin/sh\n", 0755);
    // The switches nest: without the configuration there are no pages either. The case that turns
    // this off still expects the message about the configuration, which shows that it is looked
    // for before html/.
    if (!make_install_configures) return;
    EXPECT_TRUE(MkdirAll(Dir(step.ConfigPath)));
    if (!Stat(step.ConfigPath)) test::WriteText(step.ConfigPath, config_text);
    if (!make_install_copies_pages) return;
    const std::string html = Dir(step.IndexPath);
    // An html/ that already stands gets nothing, not even a missing 50x.html. The step therefore
    // has to remove a half-copied html/ itself before it runs make install again.
    if (!Stat(html)) {
      test::WriteText(html + "/index.html", kStockIndex);
      // Stopping here leaves index.html alone in html/, the half-copied state that the cut-short
      // test starts from.
      if (!make_install_stops_copying_pages) test::WriteText(html + "/50x.html", kStock50x);
    }
  }

  // Keeps just the text of each command; the directory and environment are checked separately in
  // SuccessfulBuildInDetailThenSkipped.
  std::vector<std::string> CommandLines() const {
    std::vector<std::string> lines;
    for (const auto& c : runner->commands) lines.push_back(c.Line());
    return lines;
  }

  std::string root;
  InstallStep step;
  std::shared_ptr<test::FakeRunner> runner;
  std::shared_ptr<test::FakeClient> client = std::make_shared<test::FakeClient>();
  // These switches are read when make install runs, not when the World is built, so a test can
  // change them between two runs on the same World.
  bool make_install_creates = true;
  bool make_install_configures = true;
  bool make_install_copies_pages = true;
  bool make_install_stops_copying_pages = false;  // after the first page, as a kill would
  bool make_install_cut_short = false;            // fails after what it did, as a kill would
  std::string config_text = "events {}\n";        // what make install copies as the configuration
  // Overwritten by each make install, so after several runs it tells about the last one that got
  // that far.
  bool marked_during_make_install = false;
  std::string pending_during_make_install;  // the pending record as make install began
  // Empty means that no command fails through this route.
  std::string fail_command;                 // prefix of the command line that fails
  int fail_status = 1;
  std::function<void()> on_dependencies;
  std::function<void()> on_make_install;  // after MakeInstall
  // Permission bits only, and 0 until the configure command has been run.
  mode_t configure_mode = 0;
  // Has to stay declared before redirect_, so that it is built earlier and destroyed later than
  // the redirect writing into it.
  StringWriter out;  // what the mirror printed

 private:
  void Serve(const std::string& url, std::string body) {
    test::FakeReply reply;
    reply.body = std::move(body);
    client->Set(url, std::move(reply));
  }

  test::TempDir tmp_;
  std::string bin_;
  test::ScopedSetenv path_;
  ScopedStdoutRedirect redirect_;
};

// The exact line expected when apk is the manager found, as it is here because PATH holds nothing
// else.
const char kApk[] = "apk add --no-cache build-base pcre2-dev zlib-dev openssl-dev ca-certificates";

TEST(NginxStepTest, EveryOutcome) {
  struct Case {
    std::string name;
    std::function<void(World&)> arrange;
    // "$BIN", "$INDEX" and "$ROOT" stand for the world's paths; details
    // ending in "*" are prefixes.
    std::vector<std::array<std::string, 3>> checks;
    // The command lines in the order run, up to and including one that fails. An empty list means
    // that the step ended or skipped before its first command.
    std::vector<std::string> commands;
  };
  // Depends on the machine: with 8 processors this is "make -j8".
  const std::string make_j = "make -j" + std::to_string(CpuCount());
  // Assembled from configureArgs, so a changed option does not disturb this table; the options
  // themselves are pinned in ConfigureOptionsAgreeWithTheDefaultPaths.
  std::string configure = "sh ./configure";
  for (const std::string& arg : configureArgs()) configure += " " + arg;
  const std::vector<std::string> all_commands = {kApk, configure, make_j, "make install"};
  const std::array<std::string, 3> building = {"Nginx", "passed", "$BIN not found; building custom nginx"};
  const std::array<std::string, 3> deps = {"Dependencies", "passed", "installed nginx build dependencies with apk"};
  const std::array<std::string, 3> downloaded = {
      "Download", "passed", std::string("https://releases.test") + std::string(release::kNginxSource)};
  const std::array<std::string, 3> built = {"Build", "passed", "configure, make, and make install completed"};
  const std::array<std::string, 3> installed = {"Install", "passed", "$BIN"};
  const std::array<std::string, 3> skipped = {"Nginx", "skipped",
                                              "brinkvale-nginx already installed at $BIN; skipping"};
  const std::array<std::string, 3> page = {"Default page", "passed", "$INDEX"};
  // What a completed make install leaves: the executable and, near the
  // end, the configuration and the stock pages.
  auto installed_before = [](World& w, auto make_binary) {
    make_binary(w);
    // Must not be empty: an empty configuration makes the step treat the install as incomplete and
    // build again.
    test::WriteText(w.step.ConfigPath, "events {}\n");
    // Only 50x.html is written. That is enough for html/ to count as filled, while the absent
    // index.html gives the page check something to do, which is why these cases expect "Default
    // page" to pass rather than to be skipped.
    test::WriteText(Dir(w.step.IndexPath) + "/50x.html", "<h1>An error occurred.</h1>\n");
  };
  auto regular_binary = [](World& w) { test::WriteText(w.step.BinaryPath, "x"); };
  // ... and the mark this step puts in place last.
  auto marked = [](World& w) { test::WriteText(w.step.MarkerPath, "complete\n"); };
  // The state a finished run leaves, apart from index.html: files first, then the mark.
  auto binary_file = [&](World& w) {
    installed_before(w, regular_binary);
    marked(w);
  };
  // The checks of a whole build and install whose first check is first.
  auto built_after = [&](std::array<std::string, 3> first) {
    // Six checks in all: the given first one and the five of a build that succeeds. Only the first
    // differs, since it states why the step decided to build.
    return std::vector<std::array<std::string, 3>>{std::move(first), deps, downloaded, built, installed, page};
  };

  const Case cases[] = {
      {"executable present", binary_file, {skipped, page}, {}},
      {"executable path is a directory",
       [&](World& w) {
         // A directory at the executable's path is skipped just like a file: the step goes by
         // whether the path exists, not by what stands there.
         installed_before(w, [](World& w) { ASSERT_TRUE(MkdirAll(w.step.BinaryPath)); });
         marked(w);
       },
       {skipped, page},
       {}},
      {"installed before marks: complete, so marked now and its .old removed",
       [&](World& w) {
         installed_before(w, regular_binary);
         // The name under which make install sets an earlier executable aside. With no mark and no
         // pending record, complete files are accepted, and the assertions after Run then require
         // the mark to be there and this file to be gone.
         test::WriteText(w.step.BinaryPath + ".old", "y");
       },
       {skipped, page},
       {}},
      {"installed before marks, without html/: built again",
       [&](World& w) {
         regular_binary(w);
         // The configuration is present, so the missing html/ is the one thing that makes this
         // install incomplete.
         test::WriteText(w.step.ConfigPath, "events {}\n");
       },
       built_after({"Nginx", "passed", "$BIN is incomplete without $HTML; building custom nginx"}), all_commands},
      {"installed before marks, with an empty html/: built again",
       [&](World& w) {
         installed_before(w, regular_binary);
         // Removing and recreating the directory drops the 50x.html that installed_before wrote,
         // leaving html/ present but empty, which has its own message.
         ASSERT_TRUE(RemoveAll(Dir(w.step.IndexPath)));
         ASSERT_TRUE(MkdirAll(Dir(w.step.IndexPath)));
       },
       built_after({"Nginx", "passed", "$BIN is incomplete: $HTML is empty; building custom nginx"}), all_commands},
      {"a mark without the executable: built again, unmarked before make install", marked, built_after(building),
       all_commands},
      {"executable without configuration: an install cut short is finished",
       [](World& w) {
         ASSERT_TRUE(MkdirAll(Dir(w.step.BinaryPath)));
         // Neither configuration nor html/ exists here, yet the expected reason names only the
         // configuration, the first of the two to be looked for.
         test::WriteText(w.step.BinaryPath, "#!/bin/sh\n", 0755);
       },
       built_after({"Nginx", "passed", "$BIN is incomplete without $CONF; building custom nginx"}), all_commands},
      {"configuration status query fails",
       [](World& w) {
         ASSERT_TRUE(MkdirAll(Dir(w.step.BinaryPath)));
         test::WriteText(w.step.BinaryPath, "x");
         ASSERT_TRUE(MkdirAll(w.root + "/etc/brinkvale"));
         // A plain file where a directory belongs makes stat fail with "not a directory" instead
         // of "no such file". That is no answer about whether the configuration exists, so the
         // step fails rather than starting a build.
         test::WriteText(w.root + "/etc/brinkvale/nginx", "file");
       },
       {{"Nginx", "failed", "unable to check $CONF: stat $CONF: not a directory"}},
       {}},
      {"present with custom page",
       [&](World& w) {
         binary_file(w);
         ASSERT_TRUE(MkdirAll(Dir(w.step.IndexPath)));
         // Differs from the stock page the source tree serves, so the step leaves it alone.
         test::WriteText(w.step.IndexPath, "<h1>mine</h1>");
       },
       {skipped, {"Default page", "skipped", "$INDEX already contains custom content"}},
       {}},
      {"present, page unreadable",
       [&](World& w) {
         binary_file(w);
         // A directory named index.html exists but cannot be read as a file, so the page check
         // fails while the install itself is still reported as skipped.
         ASSERT_TRUE(MkdirAll(w.step.IndexPath));
       },
       {skipped, {"Default page", "failed", "unable to read $INDEX: read $INDEX: is a directory"}},
       {}},
      {"dangling link counts as missing",
       [](World& w) {
         ASSERT_TRUE(MkdirAll(Dir(w.step.BinaryPath)));
         // The link exists but its target does not. Stat follows links and finds nothing, so the
         // step builds as if the path were empty.
         ASSERT_EQ(::symlink((w.root + "/nowhere").c_str(), w.step.BinaryPath.c_str()), 0);
       },
       {building, deps, downloaded, built, installed, page},
       all_commands},
      {"status query fails",
       [](World& w) {
         ASSERT_TRUE(MkdirAll(w.root + "/usr/local/brinkvale"));
         // The same obstacle as for the configuration above, but in the executable's own path, so
         // it already shows up in the first query.
         test::WriteText(w.root + "/usr/local/brinkvale/nginx", "file");
       },
       {{"Nginx", "failed", "unable to check $BIN: stat $BIN: not a directory"}},
       {}},
      {"preparation fails",
       [](World& w) {
         ASSERT_TRUE(MkdirAll(w.root + "/etc"));
         // With no executable in place the step settles on building without first querying the
         // configuration, so this obstacle appears in Prepare and not in the Nginx check. No
         // command has run by then.
         test::WriteText(w.root + "/etc/brinkvale", "file");
       },
       {building,
        {"Prepare", "failed",
         "unable to prepare $ROOT/etc/brinkvale/nginx: mkdir $ROOT/etc/brinkvale: not a directory"}},
       {}},
      {"no package manager",
       [](World& w) { ::unlink((Dir(w.root) + "/bin/apk").c_str()); },
       {building, {"Dependencies", "failed", kNoManager}},
       {}},
      {"package manager fails",
       [](World& w) { w.fail_command = "apk"; },
       {building,
        {"Dependencies", "failed", "unable to install nginx build dependencies with apk: apk failed: exit status 1"}},
       {kApk}},
      {"build directory cannot be created",
       [](World& w) {
         // Done from the hook because preparation creates BuildParent. A file put there earlier
         // would stop the run at an earlier check, whereas now only the creation of the build
         // directory meets it.
         w.on_dependencies = [&w] {
           ASSERT_TRUE(RemoveAll(w.step.BuildParent));
           test::WriteText(w.step.BuildParent, "file");
         };
       },
       {building, deps, {"Build dir", "failed", "unable to create nginx build directory: mkdir *"}},
       {kApk}},
      {"download fails",
       [](World& w) { w.ServeSource(std::nullopt); },
       {building,
        deps,
        {"Download", "failed",
         "unable to download custom nginx source: unable to list directory https://releases.test" +
             std::string(release::kNginxSource) + ": 404 Not Found"}},
       {kApk}},
      {"source without configure",
       [](World& w) { w.ServeSource(R"(<a href="auto/">auto/</a>)"); },
       {building, deps, {"Download", "failed", "unable to make nginx configure script executable: chmod $ROOT/*"}},
       {kApk}},
      {"configure fails",
       [](World& w) { w.fail_command = "sh"; },
       {building, deps, downloaded, {"Build", "failed", "sh failed: exit status 1"}},
       {kApk, configure}},
      {"make fails",
       [](World& w) {
         w.fail_command = "make -j";
         // A status other than the default 1 shows that the reported number comes from the
         // command.
         w.fail_status = 2;
       },
       {building, deps, downloaded, {"Build", "failed", "make failed: exit status 2"}},
       {kApk, configure, make_j}},
      {"make install installs nothing",
       [](World& w) { w.make_install_creates = false; },
       {building,
        deps,
        downloaded,
        built,
        {"Install", "failed", "make install did not install $BIN: stat $BIN: no such file or directory"}},
       all_commands},
      {"make install installs no configuration",
       [](World& w) { w.make_install_configures = false; },
       {building,
        deps,
        downloaded,
        built,
        {"Install", "failed", "make install did not install $CONF: stat $CONF: no such file or directory"}},
       all_commands},
      {"make install leaves an empty configuration",
       [](World& w) { w.config_text = ""; },
       {building, deps, downloaded, built, {"Install", "failed", "make install left $CONF empty"}},
       all_commands},
      {"make install copies no pages",
       [](World& w) { w.make_install_copies_pages = false; },
       {building,
        deps,
        downloaded,
        built,
        {"Install", "failed", "make install did not install $HTML: stat $HTML: no such file or directory"}},
       all_commands},
      {"the pending record cannot be written",
       [](World& w) { w.step.MarkerPath = w.root + "/nowhere/install-complete"; },
       {building, deps, downloaded, {"Build", "failed", "unable to write $ROOT/nowhere/install-pending: *"}},
       {kApk}},
      {"the mark cannot be written",
       [](World& w) { w.on_make_install = [&w] { ASSERT_TRUE(MkdirAll(w.step.MarkerPath + "/in-the-way")); }; },
       {building, deps, downloaded, built, {"Install", "failed", "unable to write $MARKER: *"}},
       all_commands},
      {"success", [](World&) {}, {building, deps, downloaded, built, installed, page}, all_commands},
      {"success, page cannot be written",
       [](World& w) { ASSERT_TRUE(MkdirAll(w.step.IndexPath)); },
       {building,
        deps,
        downloaded,
        built,
        installed,
        {"Default page", "failed", "unable to read $INDEX: read $INDEX: is a directory"}},
       all_commands},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so files, PATH and redirected output from one case cannot reach the
    // next.
    World w;
    c.arrange(w);
    Result result = w.step.Run(Context());
    EXPECT_EQ(result.Title, Title(StepId::kNginx));
    auto expand = [&](std::string text) {
      for (auto [key, value] : {std::pair<std::string, std::string>{"$BIN", w.step.BinaryPath},
                                {"$INDEX", w.step.IndexPath},
                                {"$CONF", w.step.ConfigPath},
                                {"$HTML", Dir(w.step.IndexPath)},
                                {"$MARKER", w.step.MarkerPath},
                                {"$ROOT", w.root}}) {
        // Replaces until the key no longer occurs, as one text can name a path twice: "unable to
        // check $CONF: stat $CONF: ..." has two. A value containing its own key would make this
        // loop endless.
        for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
      }
      return text;
    };
    // Has to stop the test on a mismatch, because the loop below indexes both lists with the same
    // counter.
    ASSERT_EQ(result.Checks.size(), c.checks.size());
    for (size_t i = 0; i < c.checks.size(); ++i) {
      EXPECT_EQ(result.Checks[i].Name, c.checks[i][0]);
      const std::map<std::string, Status> status = {
          {"passed", StatusPassed}, {"failed", StatusFailed}, {"skipped", StatusSkipped}};
      EXPECT_EQ(result.Checks[i].Status, status.at(c.checks[i][1]));
      std::string want = expand(c.checks[i][2]);
      // The star is dropped and the rest compared as a prefix, for messages whose tail holds a
      // random directory name or a system error text.
      if (want.ends_with("*")) {
        want.pop_back();
        EXPECT_TRUE(result.Checks[i].Details.starts_with(want)) << result.Checks[i].Details;
      } else {
        EXPECT_EQ(result.Checks[i].Details, want);
      }
    }
    // A failed check ends the run, so looking at the last expected one is enough to know whether
    // Run reports an error.
    bool failed = c.checks.back()[1] == "failed";
    EXPECT_EQ(result.Err().has_value(), failed);
    EXPECT_EQ(w.CommandLines(), c.commands);
    // The build directory never outlives Run.
    for (const std::string& name : test::Names(w.step.BuildParent)) {
      EXPECT_FALSE(name.starts_with(".brinkvale-nginx-build-")) << name;
    }
    // The mark stands exactly when the install is complete, and no
    // executable moved aside outlives it; make install never runs with an
    // earlier install's mark in place.
    const bool complete = c.checks[0][1] == "skipped" || std::ranges::any_of(result.Checks, [](const Check& check) {
                            return check.Name == "Install" && check.Status == StatusPassed;
                          });
    ErrorOr<struct stat> mark = Stat(w.step.MarkerPath);
    // Existing is not enough: in "the mark cannot be written" a directory occupies the path, and
    // only a regular file counts as the mark.
    EXPECT_EQ(mark && S_ISREG(mark->st_mode), complete);
    if (complete) {
      EXPECT_FALSE(Stat(w.step.BinaryPath + ".old"));
    }
    EXPECT_FALSE(w.marked_during_make_install);
    // make install runs with the pending record in place, written before
    // configure; it stays until the install is found complete, just before
    // its mark.
    const bool made = std::ranges::find(c.commands, "make install") != c.commands.end();
    // Configure serves as the sign that the record was written, since the record comes just before
    // it. When the record cannot be written, the commands end at apk and this is false.
    const bool began = std::ranges::find(c.commands, configure) != c.commands.end();
    // The record is removed just before the mark is written, so a failure at the mark leaves
    // neither of them behind.
    const bool at_mark = result.Checks.back().Details.starts_with("unable to write " + w.step.MarkerPath);
    EXPECT_EQ(w.pending_during_make_install.empty(), !made) << w.pending_during_make_install;
    // If configure fails, began is true and the other two are false, so the record stays for the
    // next run to find. After a success complete is true, and it must be gone.
    EXPECT_EQ(Stat(Join(Dir(w.step.MarkerPath), "install-pending")).has_value(), began && !complete && !at_mark);
    // An installed web server only gets its page: nothing else is prepared.
    if (c.checks[0][1] != "passed") {
      // Covers both a skip and a failed first query: each must end before the download, and before
      // preparation would create the log directory.
      EXPECT_TRUE(w.client->requests().empty());
      EXPECT_FALSE(Stat(w.root + "/var/log"));
    }
  }
}

TEST(NginxStepTest, SuccessfulBuildInDetailThenSkipped) {
  World w;
  Result first = w.step.Run(Context());
  ASSERT_FALSE(first.Err()) << first.Err()->message();

  // The source tree, fetched with the step's client, goes into "source" in
  // a fresh private build directory, where the build runs.
  EXPECT_EQ(w.client->requests().front(), w.step.SourceURL);
  EXPECT_TRUE(w.out.text().starts_with("Downloading brinkvale-nginx source from " + w.step.SourceURL + "\n"))
      << w.out.text();
  const auto& commands = w.runner->commands;
  ASSERT_EQ(commands.size(), 4u);
  // Index 0 is the package manager; the three build commands follow it, and configure is the first
  // of them.
  const std::string source = commands[1].dir;
  std::string build_dir = Dir(source);
  EXPECT_EQ(source, build_dir + "/source");
  EXPECT_EQ(Dir(build_dir), w.step.BuildParent);
  // The added 1 steps over the slash between the parent and the directory's own name.
  EXPECT_TRUE(build_dir.substr(w.step.BuildParent.size() + 1).starts_with(".brinkvale-nginx-build-"));
  EXPECT_FALSE(Stat(build_dir));

  // Dependencies run in the current directory with no extra environment;
  // the build runs in the source tree, its configure script made executable.
  EXPECT_EQ(commands[0].dir, "");
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(commands[i].dir, source);
  for (const auto& command : commands) EXPECT_EQ(command.env, std::vector<std::string>{});
  EXPECT_EQ(w.configure_mode, 0755u);

  for (const std::string& dir : {w.step.BuildParent, w.root + "/etc/brinkvale/nginx",
                                 w.root + "/var/log/brinkvale/nginx", Dir(w.step.BinaryPath)}) {
    ErrorOr<struct stat> st = Stat(dir);
    ASSERT_TRUE(st) << dir;
    EXPECT_TRUE(S_ISDIR(st->st_mode)) << dir;
  }
  // make install had put the stock page here; the step recognises it and replaces it with its own.
  EXPECT_EQ(ReadFile(w.step.IndexPath).value(), kDefaultIndexPage);

  // The same World again, with everything in place. The page the first run wrote is no longer the
  // stock one, so it is now reported as custom content and left as it is.
  Result second = w.step.Run(Context());
  EXPECT_EQ(second.Checks,
            (std::vector<Check>{
                {"Nginx", StatusSkipped, "brinkvale-nginx already installed at " + w.step.BinaryPath + "; skipping"},
                {"Default page", StatusSkipped, w.step.IndexPath + " already contains custom content"}}));
  EXPECT_TRUE(second.Skipped());
  EXPECT_EQ(w.runner->commands.size(), 4u);
}

// cp is not atomic: a make install cut short (a full disk, a kill) can
// leave an empty configuration, which nginx's make install then keeps, as it
// copies the stock one only where no file stands. Such an install never
// counts as complete: the next run removes the empty file before make
// install and completes the install; the one after that skips.
TEST(NginxStepTest, EmptyConfigurationIsBuiltAgainUntilComplete) {
  World w;
  w.config_text = "";
  Result cut = w.step.Run(Context());
  // Nginx, Dependencies, Download, Build and Install: a failed Install ends the run before the
  // default page.
  ASSERT_EQ(cut.Checks.size(), 5u);
  EXPECT_EQ(cut.Checks.back(), (Check{"Install", StatusFailed, "make install left " + w.step.ConfigPath + " empty"}));
  EXPECT_FALSE(Stat(w.step.MarkerPath));

  // The simulated make install writes this text only where no configuration stands. Finding it
  // afterwards therefore proves that the step removed the empty file first.
  w.config_text = "events {}\n";
  Result rebuilt = w.step.Run(Context());
  ASSERT_FALSE(rebuilt.Err()) << rebuilt.Err()->message();
  // The pending record of the first run stands too, but the empty configuration is the reason
  // given, so the files are judged before the record.
  EXPECT_EQ(rebuilt.Checks.front(),
            (Check{"Nginx", StatusPassed,
                   w.step.BinaryPath + " is incomplete: " + w.step.ConfigPath + " is empty; building custom nginx"}));
  EXPECT_EQ(ReadFile(w.step.ConfigPath).value(), "events {}\n");
  EXPECT_TRUE(Stat(w.step.MarkerPath));
  // The second make install moved the first run's executable aside, so there was such a file to
  // remove.
  EXPECT_FALSE(Stat(w.step.BinaryPath + ".old"));

  EXPECT_TRUE(w.step.Run(Context()).Skipped());
  // Four commands for each of the two builds, and none for the run that skips.
  EXPECT_EQ(w.runner->commands.size(), 8u);
}

// An install of this version cut short in or after make install (its
// pending record stands, no mark) is built again, however complete its files
// look, and then counts once complete; an html/ its make install left with
// part of the source's pages is removed first, and no other.
TEST(NginxStepTest, InstallCutShortIsBuiltAgainUntilComplete) {
  const struct {
    std::string name;
    std::function<void(World&)> arrange;  // before the run cut short
    std::vector<std::string> pages;       // html/ after the next run
    std::string index;                    // its index.html then
  } rows[] = {
      {"after make install", [](World&) {}, {"50x.html", "index.html"}, std::string(kDefaultIndexPage)},
      {"while copying the pages",
       [](World& w) { w.make_install_stops_copying_pages = true; },
       {"50x.html", "index.html"},
       std::string(kDefaultIndexPage)},
      {"with an html/ there before it, kept",
       [](World& w) { test::WriteText(Dir(w.step.IndexPath) + "/index.html", "<h1>mine</h1>"); },
       {"index.html"},
       "<h1>mine</h1>"},
      {"while copying the pages, then somebody else's page beside them",
       [](World& w) {
         // Leaves index.html without 50x.html, as in the row before, but the hook adds a page that
         // is not from the source tree. html/ must then be kept, so make install copies nothing
         // into it and 50x.html stays missing in the expected list.
         w.make_install_stops_copying_pages = true;
         w.on_make_install = [&w] { test::WriteText(Dir(w.step.IndexPath) + "/notes.html", "mine"); };
       },
       {"index.html", "notes.html"},
       std::string(kDefaultIndexPage)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    World w;
    row.arrange(w);
    // Fails make install after its files are written, so the executable and a filled configuration
    // are in place and only the pending record gives the interruption away.
    w.make_install_cut_short = true;
    Result cut = w.step.Run(Context());
    ASSERT_EQ(cut.Checks.back(), (Check{"Build", StatusFailed, "make failed: exit status 2"}));
    // The switches and the hook are reset so that the second run is an ordinary one; otherwise it
    // would be cut short again or would write the extra page a second time.
    w.make_install_cut_short = false;
    w.make_install_stops_copying_pages = false;
    w.on_make_install = nullptr;

    Result rebuilt = w.step.Run(Context());
    ASSERT_FALSE(rebuilt.Err()) << rebuilt.Err()->message();
    // The files alone would pass, as they do in the table for installs without a mark. The
    // difference is the pending record: when it stands without the mark, the missing mark is the
    // reason to build.
    EXPECT_EQ(rebuilt.Checks.front(),
              (Check{"Nginx", StatusPassed,
                     w.step.BinaryPath + " is incomplete without " + w.step.MarkerPath + "; building custom nginx"}));
    EXPECT_EQ(test::Names(Dir(w.step.IndexPath)), row.pages);
    // A stock index.html is replaced by the step's page even when html/ was kept, while a page
    // written beforehand keeps its content.
    EXPECT_EQ(ReadFile(w.step.IndexPath).value_or(""), row.index);
    EXPECT_TRUE(Stat(w.step.MarkerPath));
    EXPECT_FALSE(Stat(Join(Dir(w.step.MarkerPath), "install-pending")));
    EXPECT_FALSE(Stat(w.step.BinaryPath + ".old"));
    EXPECT_TRUE(w.step.Run(Context()).Skipped());
    // The interrupted run got as far as make install, so it counts four commands as well; the
    // rebuild adds four and the skip none.
    EXPECT_EQ(w.runner->commands.size(), 8u);
  }
}

// What a run cut short left in the step's directories (its build directory,
// the mark's, the pending record's and the page's temporaries) goes at the
// start of the next run, one that only skips too; in a directory another
// user could change, it stays, and the step still only skips.
TEST(NginxStepTest, StaleTemporariesGoAtTheStartOfARunThatSkips) {
  World w;
  // A complete install comes first, so that the runs below only skip and any cleaning happens
  // without a build.
  ASSERT_FALSE(w.step.Run(Context()).Err());
  const std::vector<std::string> stale = {
      w.step.BuildParent + "/.brinkvale-nginx-build-0123456789az",
      Dir(w.step.MarkerPath) + "/.brinkvale-install-complete-0123456789az",
      Dir(w.step.MarkerPath) + "/.brinkvale-install-pending-0123456789az",
      Dir(w.step.IndexPath) + "/.brinkvale-index-0123456789az",
  };
  // Group write permission is the only difference between the rounds. The other directories in the
  // list lie below BuildParent, so changing this one mode decides about all four files.
  for (mode_t parent_mode : {0755, 0775}) {
    SCOPED_TRACE(fmt::format("build parent {:o}", parent_mode));
    ASSERT_EQ(::chmod(w.step.BuildParent.c_str(), parent_mode), 0);
    // Written again in each round, since the first round is expected to have removed them.
    for (const std::string& path : stale) test::WriteText(path, "left\n");
    EXPECT_TRUE(w.step.Run(Context()).Skipped());
    // With 0755 each file must be gone; with 0775 each must still be there.
    for (const std::string& path : stale) EXPECT_EQ(Stat(path).has_value(), parent_mode == 0775) << path;
  }
  EXPECT_EQ(w.runner->commands.size(), 4u);
}

TEST(NginxStepTest, Defaults) {
  const release::Origin origin{
      .Base = "https://releases.test:8443",
      .SignedRelease = std::make_shared<release::SignedRelease>("", "https://releases.test/s")};
  // Without an origin the step uses the default base and has no signed release; with one it takes
  // both from the origin, while the paths stay the same.
  InstallStep step = NewInstallStep(), from_origin = NewInstallStep(origin);
  // Written out in full, so a change to the source path has to be made here as well.
  EXPECT_EQ(step.SourceURL, std::string(release::DefaultBase()) + "/releases/brinkvale-nginx-1.30.3/");
  EXPECT_EQ(step.SignedRelease, nullptr);
  EXPECT_EQ(from_origin.SourceURL, "https://releases.test:8443/releases/brinkvale-nginx-1.30.3/");
  EXPECT_EQ(from_origin.SignedRelease, origin.SignedRelease);
  EXPECT_EQ(from_origin.BinaryPath, step.BinaryPath);
  EXPECT_EQ(step.BuildParent, "/usr/local/brinkvale");
  EXPECT_EQ(step.BinaryPath, "/usr/local/brinkvale/nginx/sbin/brinkvale-nginx");
  EXPECT_NE(step.Client, nullptr);
  EXPECT_NE(step.Runner, nullptr);
  EXPECT_EQ(step.ConfigPath, "/etc/brinkvale/nginx/nginx.conf");
  EXPECT_EQ(step.AccessLogPath, "/var/log/brinkvale/nginx/access.log");
  EXPECT_EQ(step.ErrorLogPath, "/var/log/brinkvale/nginx/error.log");
  EXPECT_EQ(step.IndexPath, "/usr/local/brinkvale/nginx/html/index.html");
  EXPECT_EQ(step.MarkerPath, "/usr/local/brinkvale/nginx/install-complete");
  // With its fields unset, the accessors must fall back to the same values that NewInstallStep
  // fills in, or the two ways of making a step would look in different places.
  const InstallStep empty;
  EXPECT_EQ(empty.sourceURL(), step.SourceURL);
  EXPECT_EQ(empty.buildParent(), step.BuildParent);
  EXPECT_EQ(empty.binaryPath(), step.BinaryPath);
  EXPECT_NE(empty.client(), nullptr);
  EXPECT_NE(empty.client(), empty.client());  // a new client for every download
  EXPECT_NE(empty.runner(), nullptr);
  EXPECT_EQ(empty.configPath(), step.ConfigPath);
  EXPECT_EQ(empty.accessLogPath(), step.AccessLogPath);
  EXPECT_EQ(empty.errorLogPath(), step.ErrorLogPath);
  EXPECT_EQ(empty.indexPath(), step.IndexPath);
  EXPECT_EQ(empty.markerPath(), step.MarkerPath);
}

// make install puts the executable, the configuration, the logs and the
// stock page where the step's defaults (Defaults, above) look for them.
TEST(NginxStepTest, ConfigureOptionsAgreeWithTheDefaultPaths) {
  // Compared as a whole list, so order counts too. No option names html/: nginx puts it below the
  // prefix, giving /usr/local/brinkvale/nginx/html, where the default IndexPath expects it.
  EXPECT_EQ(configureArgs(),
            (std::vector<std::string>{
                "--prefix=/usr/local/brinkvale/nginx", "--sbin-path=/usr/local/brinkvale/nginx/sbin/brinkvale-nginx",
                "--conf-path=/etc/brinkvale/nginx/nginx.conf", "--pid-path=/run/brinkvale-nginx.pid",
                "--lock-path=/run/brinkvale-nginx.lock", "--http-log-path=/var/log/brinkvale/nginx/access.log",
                "--error-log-path=/var/log/brinkvale/nginx/error.log", "--with-http_ssl_module",
                "--with-http_v2_module", "--with-http_gzip_static_module", "--with-pcre"}));
}

// build with the real runner, sh and make on a tiny source tree.
class SourceBuildTest : public ::testing::Test {
 protected:
  // A configure script that fails with configure_status, or writes a
  // Makefile with the given recipes.
  void Tree(int configure_status, const std::string& all, const std::string& install) {
    // The doubled backslashes reach the shell as \n and \t, which printf turns into the newlines
    // and the tabs that make requires before a recipe. Tree(0, "touch built", "touch installed")
    // yields the targets all and install with one recipe each; all comes first, so a make without
    // a target builds it. The recipes sit inside single quotes in a printf format, so they must
    // not contain a quote or a percent sign.
    test::WriteText(tmp_.path() + "/configure",
                    configure_status != 0
                        ? "exit " + std::to_string(configure_status) + "\n"
                        : "printf 'all:\\n\\t" + all + "\\ninstall:\\n\\t" + install + "\\n' > Makefile\n");
  }

  ErrorOr<void> Build(const Context& ctx = Context()) {
    // Redirects only for the length of the call, so the test framework's own output is not
    // captured. The text adds up over several calls until out_ is cleared.
    ScopedStdoutRedirect redirect(out_);
    return InstallStep().build(ctx, tmp_.path());
  }

  std::string Announced() const { return out_.text(); }

  test::TempDir tmp_;
  StringWriter out_;
};

// The announcement lists the arguments in brackets, separated by spaces, as in "Running make
// [install]".
std::string RunningConfigure() {
  std::string line = "Running sh [./configure";
  for (const std::string& arg : configureArgs()) line += " " + arg;
  return line + "]\n";
}

TEST_F(SourceBuildTest, ThreeCommandsInTheSourceTree) {
  Tree(0, "touch built", "touch installed");
  ASSERT_TRUE(Build());
  EXPECT_EQ(Announced(),
            RunningConfigure() + "Running make [-j" + std::to_string(CpuCount()) + "]\nRunning make [install]\n");
  // The recipes use relative names, so finding the files here shows that both make calls ran in
  // the source tree.
  EXPECT_TRUE(Stat(tmp_.path() + "/built"));
  EXPECT_TRUE(Stat(tmp_.path() + "/installed"));
}

TEST_F(SourceBuildTest, FirstFailureEndsTheBuild) {
  // The script exits before writing a Makefile, so the empty recipes are never used.
  Tree(1, "", "");
  ErrorOr<void> configure = Build();
  ASSERT_FALSE(configure);
  EXPECT_EQ(configure.error().message(), "sh failed: exit status 1");
  // No make line follows, so the build ended at configure.
  EXPECT_EQ(Announced(), RunningConfigure());

  // Without this the second comparison would also see the first build's announcement.
  out_.clear();
  Tree(0, "true", "false");
  ErrorOr<void> install = Build();
  ASSERT_FALSE(install);
  // The recipe's false exits with 1, but make reports a failed recipe with its own status 2, and
  // that is what the step passes on.
  EXPECT_EQ(install.error().message(), "make failed: exit status 2");
  EXPECT_EQ(install.error().Find(Error::Kind::kExitStatus)->code(), 2);
  EXPECT_EQ(Announced(),
            RunningConfigure() + "Running make [-j" + std::to_string(CpuCount()) + "]\nRunning make [install]\n");
}

TEST_F(SourceBuildTest, ContextEndingDuringMakeKillsIt) {
  Tree(0, "sleep 3", "touch installed");
  // The limit covers the whole build: configure has to finish within the 500 milliseconds, and the
  // three-second sleep then outlasts what remains.
  ErrorOr<void> built = Build(Context().WithTimeout(std::chrono::milliseconds(500)));
  ASSERT_FALSE(built);
  // The error names the expired context rather than an exit status or signal, so a caller can tell
  // a timeout from a failing build.
  EXPECT_EQ(built.error().message(), "make failed: context deadline exceeded");
  EXPECT_EQ(Announced(), RunningConfigure() + "Running make [-j" + std::to_string(CpuCount()) + "]\n");
  EXPECT_FALSE(Stat(tmp_.path() + "/installed"));
}

}  // namespace
}  // namespace brinkvale::steps::nginx
