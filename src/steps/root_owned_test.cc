/*
 * Checks which directories and executables are accepted as root's alone, and which leftovers each
 * install step clears before it writes. The first test builds a new temporary tree for each row,
 * lets the row change owners, modes or links in it, and compares the whole error text from
 * CheckRootOwned or InstalledAt. The second plants temporaries in every directory its table names,
 * runs the steps one after another over the same tree and compares what is left after each.
 * Changing owners needs a process running as root, in a user namespace that maps ids 50, 1000 and
 * 1001.
 */
#include "steps/root_owned.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/console.h"
#include "base/context.h"
#include "base/files.h"
#include "steps/component/members.h"
#include "steps/nginx/install.h"
#include "steps/presence.h"
#include "steps/web/install.h"
#include "testing/fake_http_client.h"
#include "testing/fake_runner.h"
#include "testing/scoped_state.h"
#include "testing/temp_dir.h"
#include "testing/tree.h"

namespace brinkvale::steps {
namespace {

// A copy of the install's directories below a temporary root (root's, 0700,
// in the sticky /tmp), with the install's ownership rules moved there.
class Layout {
  // Declared before top, because members are initialised in declaration order and top is built
  // from tmp_.path().
  test::TempDir tmp_;

 public:
  // The copy starts one level down, at <tmp>/root, so that elsewhere() is a sibling of it: outside
  // both ownership lists, yet within reach of a relative link such as ../elsewhere/etc.
  Layout() : top(tmp_.path() + "/root") {
    // /etc is made without a brinkvale directory below it, which the rows about an element still
    // to be created depend on. EXPECT is used because the ASSERT macros return from the function,
    // which does not compile in a constructor.
    for (const char* dir : {"/usr/local/bin", "/usr/local/brinkvale/nginx/html", "/var/lib/brinkvale/bin", "/etc"}) {
      EXPECT_TRUE(MkdirAll(top + dir, 0755));
    }
    // An own entry covers everything below it, a staff entry that one directory only.
    // /usr/local/brinkvale therefore stays under the stricter rule although its parent is listed
    // in staff.
    ownership.own = {top + "/usr/local/brinkvale", top + "/var/lib/brinkvale"};
    ownership.staff = {top + "/usr/local", top + "/usr/local/bin"};
  }

  std::string top;
  Ownership ownership;
  std::string elsewhere() const { return tmp_.path() + "/elsewhere"; }
};

// The mode is set after the owner, because a change of owner can clear the set-ID bits of an
// executable file. chmod is not subject to the umask, so a mode such as 0777 arrives exactly as
// the row gives it. A failed ASSERT leaves only this helper; the test loop looks for it
// afterwards.
void Own(const std::string& path, uid_t uid, gid_t gid, mode_t mode) {
  ASSERT_EQ(::lchown(path.c_str(), uid, gid), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// Replaces the directory at path by a symbolic link to target.
void LinkTo(const std::string& path, const std::string& target) {
  // Creates target itself along with bin, so the link does not dangle. The old directory has to go
  // before the link is made, since symlink fails with EEXIST when the name is taken.
  ASSERT_TRUE(MkdirAll(target + "/bin"));
  ASSERT_TRUE(RemoveAll(path));
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
}

// An executable as a step leaves it, root's and 0755, at path below top.
void Place(const std::string& top, const std::string& path) {
  // Creates the parent directories first, so a caller may name a place that does not exist yet, as
  // elsewhere() does not until something makes it.
  ASSERT_TRUE(MkdirAll(Dir(top + path)));
  test::WriteText(top + path, "#!/bin/sh\n", 0755);
}

// A check of the way to a directory, and a step's question whether its
// component is installed, hold to the same rules.
TEST(RootOwnedTest, EveryDirectoryOnTheWayIsRootsAlone) {
  enum Checked {
    kWay,        // CheckRootOwned(dir)
    kInstalled,  // InstalledAt(dir): what stands there counts only when it and its way are root's alone
  };
  struct Row {
    const char* name;
    std::function<void(const Layout&)> make;
    std::string dir;    // checked, below the layout's top
    std::string error;  // "{top}" for the layout's top, "{elsewhere}" beside it; empty: accepted
    Checked checked;
  };
  // Declared before rows because the lambdas that capture by reference read it when the loop below
  // calls them.
  const std::string server = "/var/lib/brinkvale/bin/brinkvale-server";
  const std::vector<Row> rows = {
      {"all root's, 0755", [](const Layout&) {}, "/var/lib/brinkvale/bin", "", kWay},
      {"elements still missing are not checked", [](const Layout&) {}, "/var/lib/brinkvale/bin/new/deeper", "", kWay},
      {"an own directory owned by a user", [](const Layout& l) { Own(l.top + "/var/lib/brinkvale", 1000, 1000, 0755); },
       "/var/lib/brinkvale/bin",
       "{top}/var/lib/brinkvale is owned by uid 1000, group 1000, mode 0755; only root may own it", kWay},
      {"an own directory below, owned by a user",
       [](const Layout& l) { Own(l.top + "/var/lib/brinkvale/bin", 1000, 0, 0755); }, "/var/lib/brinkvale/bin",
       "{top}/var/lib/brinkvale/bin is owned by uid 1000, group 0, mode 0755; only root may own it", kWay},
      {"an own directory writable by its group, root's included",
       [](const Layout& l) { Own(l.top + "/usr/local/brinkvale", 0, 0, 0775); }, "/usr/local/brinkvale/nginx",
       "{top}/usr/local/brinkvale is owned by uid 0, group 0, mode 0775; only root may write to it", kWay},
      {"an own directory writable by others",
       [](const Layout& l) { Own(l.top + "/usr/local/brinkvale/nginx", 0, 0, 0757); }, "/usr/local/brinkvale/nginx",
       "{top}/usr/local/brinkvale/nginx is owned by uid 0, group 0, mode 0757; only root may write to it", kWay},
      {"an own directory staff may write",
       [](const Layout& l) { Own(l.top + "/usr/local/brinkvale", 0, kStaffGid, 02775); }, "/usr/local/brinkvale",
       "{top}/usr/local/brinkvale is owned by uid 0, group 50, mode 2775; only root may write to it", kWay},
      {"an own directory that is a link to elsewhere",
       [](const Layout& l) { LinkTo(l.top + "/var/lib/brinkvale", l.elsewhere()); }, "/var/lib/brinkvale/bin",
       "{top}/var/lib/brinkvale is a symbolic link to {elsewhere}, owned by uid 0; it must be a directory", kWay},
      {"a system directory owned by a user", [](const Layout& l) { Own(l.top + "/etc", 1000, 0, 0755); },
       "/etc/brinkvale", "{top}/etc is owned by uid 1000, group 0, mode 0755; only root may own it", kWay},
      {"a system directory writable by a group", [](const Layout& l) { Own(l.top + "/var/lib", 0, 1001, 0775); },
       "/var/lib/brinkvale/bin", "{top}/var/lib is owned by uid 0, group 1001, mode 0775; only root may write to it",
       kWay},
      {"a system directory writable by others", [](const Layout& l) { Own(l.top + "/usr/local", 0, 0, 0777); },
       "/usr/local/brinkvale", "{top}/usr/local is owned by uid 0, group 0, mode 0777; only root may write to it",
       kWay},
      {"/usr/local and its bin writable by staff",
       [](const Layout& l) {
         // The leading 2 is the set-group-ID bit, which plays no part in the rule. What is excused
         // is the group's write bit, and only because the group is 50 and both directories are
         // listed in ownership.staff.
         Own(l.top + "/usr/local", 0, kStaffGid, 02775);
         Own(l.top + "/usr/local/bin", 0, kStaffGid, 02775);
       },
       "/usr/local/bin", "", kWay},
      {"/usr/local writable by staff, the own directory below still root's alone",
       [](const Layout& l) { Own(l.top + "/usr/local", 0, kStaffGid, 02775); }, "/usr/local/brinkvale/nginx/html", "",
       kWay},
      {"staff elsewhere", [](const Layout& l) { Own(l.top + "/var/lib", 0, kStaffGid, 02775); }, "/var/lib/brinkvale",
       "{top}/var/lib is owned by uid 0, group 50, mode 2775; only root may write to it", kWay},
      {"/usr/local writable by staff and by others",
       [](const Layout& l) { Own(l.top + "/usr/local", 0, kStaffGid, 02777); }, "/usr/local/bin",
       "{top}/usr/local is owned by uid 0, group 50, mode 2777; only root may write to it", kWay},
      {"a sticky directory holding root's next directory", [](const Layout& l) { Own(l.top + "/var", 0, 0, 01777); },
       "/var/lib/brinkvale/bin", "", kWay},
      {"a sticky directory where the next one is still to be made",
       [](const Layout& l) { Own(l.top + "/etc", 0, 0, 01777); }, "/etc/brinkvale",
       "{top}/etc is owned by uid 0, group 0, mode 1777; only root may write to it", kWay},
      {"a sticky directory holding a user's next directory",
       [](const Layout& l) {
         // The sticky bit excuses /var only while the next element on the way is root's. With lib
         // owned by uid 1000 the exception falls away, and the error names /var, the first
         // directory to break the rule, rather than lib.
         Own(l.top + "/var", 0, 0, 01777);
         Own(l.top + "/var/lib", 1000, 0, 0755);
       },
       "/var/lib/brinkvale", "{top}/var is owned by uid 0, group 0, mode 1777; only root may write to it", kWay},
      {"a system directory that is a link to a directory of root's",
       [](const Layout& l) { LinkTo(l.top + "/usr/local/bin", l.elsewhere()); }, "/usr/local/bin", "", kWay},
      {"a system directory that is a link into a user's directory",
       [](const Layout& l) {
         // LinkTo comes first because it creates elsewhere(). The target, local, stays root's;
         // only the directory above it goes to uid 1000, so a refusal shows that the way to a
         // link's target is checked and not just the target.
         LinkTo(l.top + "/usr/local/bin", l.elsewhere() + "/local");
         Own(l.elsewhere(), 1000, 1000, 0755);
       },
       "/usr/local/bin", "{elsewhere} is owned by uid 1000, group 1000, mode 0755; only root may own it", kWay},
      {"a system directory that is a dangling link into root's",
       [](const Layout& l) {
         // A relative target is resolved from the directory holding the link, so this one means
         // <tmp>/missing/etc. As <tmp>/missing does not exist, the check stops there with success,
         // having met only root's directories.
         ASSERT_TRUE(RemoveAll(l.top + "/etc"));
         ASSERT_EQ(::symlink("../missing/etc", (l.top + "/etc").c_str()), 0);
       },
       "/etc/brinkvale", "", kWay},
      {"a system directory that is a dangling link into a user's directory",
       [](const Layout& l) {
         // Here <tmp>/elsewhere exists and is uid 1000's, while etc below it does not exist. The
         // target's way is checked as far as it exists, and that is enough to refuse it.
         ASSERT_TRUE(RemoveAll(l.top + "/etc"));
         ASSERT_TRUE(MkdirAll(l.elsewhere()));
         Own(l.elsewhere(), 1000, 1000, 0755);
         ASSERT_EQ(::symlink("../elsewhere/etc", (l.top + "/etc").c_str()), 0);
       },
       "/etc/brinkvale", "{elsewhere} is owned by uid 1000, group 1000, mode 0755; only root may own it", kWay},
      {"an executable of root's, 0755", [&](const Layout& l) { Place(l.top, server); }, server, "", kInstalled},
      {"nothing there, in a user's directory: left to the check before writing",
       [](const Layout& l) { Own(l.top + "/var/lib/brinkvale", 1000, 1000, 0755); }, server, "", kInstalled},
      {"an executable a user planted while the directory was theirs",
       [&](const Layout& l) {
         // Both the directory and the file end up with uid 1000. The way is checked before the
         // entry itself, so the expected error names the directory and not the executable.
         Place(l.top, server);
         Own(l.top + "/var/lib/brinkvale", 1000, 1000, 0755);
         Own(l.top + server, 1000, 1000, 0777);
       },
       server, "{top}/var/lib/brinkvale is owned by uid 1000, group 1000, mode 0755; only root may own it", kInstalled},
      {"an executable a user owns",
       [&](const Layout& l) {
         // Only the file changes hands. Its directories remain root's, so the check gets as far as
         // the entry and the error names that.
         Place(l.top, server);
         Own(l.top + server, 1000, 1000, 0755);
       },
       server, "{top}" + server + " is owned by uid 1000, group 1000, mode 0755; only root may own it", kInstalled},
      {"an executable of root's others may write",
       [&](const Layout& l) {
         // Mode 0757 gives the group no write bit (5) but gives others one (7), so root's
         // ownership alone does not make the file acceptable.
         Place(l.top, server);
         Own(l.top + server, 0, 0, 0757);
       },
       server, "{top}" + server + " is owned by uid 0, group 0, mode 0757; only root may write to it", kInstalled},
      {"an executable that is a link, even to root's",
       [&](const Layout& l) {
         // The target is root's with mode 0755 and would pass under the file rule; being reached
         // through a link is the whole reason for the refusal.
         Place(l.elsewhere(), "/brinkvale-server");
         ASSERT_EQ(::symlink((l.elsewhere() + "/brinkvale-server").c_str(), (l.top + server).c_str()), 0);
       },
       server,
       "{top}" + server + " is a symbolic link to {elsewhere}/brinkvale-server, owned by uid 0; it must not be a link",
       kInstalled},
      {"a tree of root's", [](const Layout&) {}, "/usr/local/brinkvale/nginx", "", kInstalled},
      {"a tree a user owns", [](const Layout& l) { Own(l.top + "/usr/local/brinkvale/nginx", 1000, 0, 0755); },
       "/usr/local/brinkvale/nginx",
       "{top}/usr/local/brinkvale/nginx is owned by uid 1000, group 0, mode 0755; only root may own it", kInstalled},
      {"outside the installer's own directories, what stands there is the administrator's",
       [](const Layout& l) {
         // /usr/local/bin is listed in staff but not in own, so even uid 1000 with mode 0777
         // brings no error from InstalledAt.
         Place(l.top, "/usr/local/bin/brinkvale-agent");
         Own(l.top + "/usr/local/bin/brinkvale-agent", 1000, 1000, 0777);
       },
       "/usr/local/bin/brinkvale-agent", "", kInstalled},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new tree for each row, since changed owners, modes and links would otherwise carry over
    // into the next one.
    Layout layout;
    row.make(layout);
    // A failed ASSERT in a helper or in the row's lambda returns only from that function. Without
    // this test the loop would go on to check a half-made tree.
    if (::testing::Test::HasFatalFailure()) return;
    // The temporary path is known only at run time, so the row's text is a format string completed
    // here; fmt::runtime is needed because it is no compile-time constant. An empty error stays
    // empty.
    const std::string error =
        fmt::format(fmt::runtime(row.error), fmt::arg("top", layout.top), fmt::arg("elsewhere", layout.elsewhere()));
    if (row.checked == kInstalled) {
      const std::string path = layout.top + row.dir;
      std::expected<bool, Check> installed = InstalledAt("Server", path, layout.ownership);
      if (row.error.empty()) {
        // Passes whenever there is no error: an expected converts to true if it holds a value,
        // even when that value is false. The row with nothing at the path relies on this.
        EXPECT_TRUE(installed) << installed.error().Details;
        continue;
      }
      ASSERT_FALSE(installed);
      // The outer text names the path that was asked about, while the inner error may name a
      // directory above it, as in the row where the user owns /var/lib/brinkvale.
      EXPECT_EQ(installed.error(), (Check{"Server", StatusFailed, fmt::format("unable to check {}: {}", path, error)}));
      continue;
    }
    ErrorOr<void> checked = CheckRootOwned(layout.top + row.dir, layout.ownership);
    if (row.error.empty()) {
      EXPECT_TRUE(checked) << checked.error().message();
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), error);
  }
}

// The name pattern makes with random in place of its "*".
std::string Named(std::string_view pattern, std::string_view random) {
  // The pattern must contain a "*"; without one find returns npos and replace throws
  // std::out_of_range. For example, ".brinkvale-index-*" with "notes" gives
  // ".brinkvale-index-notes".
  std::string name(pattern);
  return name.replace(name.find('*'), 1, random);
}

// A stale temporary as an interrupted run leaves it: a file, or a tree for
// a pattern of the mirror or the build.
void Plant(const std::string& path, bool tree) {
  if (!tree) return test::WriteText(path, "partial");
  // Nested directories with a file at the bottom, so that clearing the entry takes a recursive
  // removal; rmdir alone would fail on it.
  ASSERT_TRUE(MkdirAll(path + "/source/auto", 0755));
  test::WriteText(path + "/source/auto/cc", "partial");
}

// Each step, before it writes in a directory, removes what its own patterns
// make there and nothing else: not another step's temporaries in the same
// directory, not its own pattern's in a directory it does not write in, not
// a name that only looks like one. The steps fail after that (nothing to
// download, no package manager), which is no matter here.
TEST(RootOwnedTest, EachStepClearsOnlyItsOwnStaleTemporariesInItsOwnDirectories) {
  test::TempDir tmp;
  const std::string top = tmp.path();
  const std::string bin = top + "/var/lib/brinkvale/bin", agent_bin = top + "/usr/local/bin",
                    parent = top + "/usr/local/brinkvale", prefix = parent + "/nginx", html = prefix + "/html";
  test::ScopedSetenv path("PATH", top + "/empty");     // no agent on it, no package manager
  auto client = std::make_shared<test::FakeClient>();  // every request a 404
  StringWriter out;
  ScopedStdoutRedirect redirect(out);

  struct Row {
    const char* step;
    std::string dir;      // where it writes
    const char* pattern;  // its temporaries there
    bool tree;
    std::function<void()> run;  // absent: the row's step is the one above
  };
  const std::vector<Row> rows = {
      {"server", bin, ".brinkvale-server-*", false,
       [&] {
         (void)server::InstallStep{.Name = "", .DownloadURL = "https://r.test/s", .InstallDir = bin, .Client = client}
             .Run(Context());
       }},
      {"node", bin, ".brinkvale-node-*", false,
       [&] {
         (void)node::InstallStep{.Name = "", .DownloadURL = "https://r.test/n", .InstallDir = bin, .Client = client}
             .Run(Context());
       }},
      {"agent", agent_bin, ".brinkvale-agent-*", false,
       [&] {
         (void)agent::InstallStep{
             .Name = "", .DownloadURL = "https://r.test/a", .InstallDir = agent_bin, .Client = client}
             .Run(Context());
       }},
      {"nginx", parent, ".brinkvale-nginx-build-*", true,
       [&] {
         // Every path is set below the temporary root, because a setting left empty means its
         // default, which would point at the machine's own directories. This one run also answers
         // for the three rows after it, whose run is null.
         nginx::InstallStep step;
         step.SourceURL = "https://r.test/nginx/";
         step.BuildParent = parent;
         step.BinaryPath = parent + "/nginx/sbin/brinkvale-nginx";
         step.Client = client;
         step.Runner = std::make_shared<test::FakeRunner>();
         step.ConfigPath = top + "/etc/brinkvale/nginx/nginx.conf";
         step.AccessLogPath = step.ErrorLogPath = top + "/var/log/brinkvale/nginx/log";
         step.IndexPath = html + "/index.html";
         step.MarkerPath = prefix + "/install-complete";
         (void)step.Run(Context());
       }},
      {"nginx", prefix, ".brinkvale-install-complete-*", false, nullptr},
      {"nginx", prefix, ".brinkvale-install-pending-*", false, nullptr},
      {"nginx", html, ".brinkvale-index-*", false, nullptr},
      {"web", parent, ".brinkvale-web-*", true,
       [&] {
         (void)web::InstallStep{.DownloadURL = "https://r.test/web/", .InstallDir = parent + "/web", .Client = client}
             .Run(Context());
       }},
  };
  // Every pattern's temporary and a look-alike in every directory.
  auto stale = [](const Row& row) { return Named(row.pattern, "0123456789az"); };
  // Has the pattern's prefix but "notes" where the stale name has twelve digits and letters, so a
  // step that matched on the prefix alone would wrongly remove it.
  auto look_alike = [](const Row& row) { return Named(row.pattern, "notes"); };
  // The 8 rows name 5 different directories, each of which receives a stale entry and a look-alike
  // for all 8 patterns: 80 entries. Directories named by two rows are simply planted twice under
  // the same names.
  for (const Row& in : rows) {
    ASSERT_TRUE(MkdirAll(in.dir, 0755));
    for (const Row& row : rows) {
      Plant(Join(in.dir, stale(row)), row.tree);
      Plant(Join(in.dir, look_alike(row)), row.tree);
    }
  }
  // The tree is not planted again between steps, so the expectations add up: what one step cleared
  // must still be gone after the later ones.
  for (size_t ran = 0; ran < rows.size(); ++ran) {
    if (!rows[ran].run) continue;
    SCOPED_TRACE(rows[ran].step);
    // The rows up to the next one with a run belong to this step, and last is the final one of
    // them. For nginx, ran is 3 and the next run is at 7, so last is 6. For web, find_if reaches
    // the end and last is 8 - 1 = 7.
    rows[ran].run();
    // With the rows below it that it also clears.
    const size_t last = static_cast<size_t>(
        std::find_if(rows.begin() + static_cast<long>(ran) + 1, rows.end(), [](const Row& r) { return !!r.run; }) -
        rows.begin() - 1);
    for (const Row& in : rows) {
      for (size_t at = 0; at < rows.size(); ++at) {
        // Directory and pattern must match in the same row. A stale web tree in parent therefore
        // stays after nginx, which writes there too, and goes once web has run; one in html stays
        // to the end.
        const Row& row = rows[at];
        // Gone once a step that writes in this directory with this pattern has run.
        const bool cleared = std::ranges::any_of(
            rows.begin(), rows.begin() + static_cast<long>(last) + 1,
            [&](const Row& r) { return r.dir == in.dir && std::string_view(r.pattern) == row.pattern; });
        // Compared for equality, so it fails both when a step leaves its own temporary behind and
        // when it removes one that is not its own or whose step has yet to run.
        EXPECT_EQ(!Stat(Join(in.dir, stale(row))), cleared) << in.dir << "/" << stale(row);
        EXPECT_TRUE(Stat(Join(in.dir, look_alike(row)))) << in.dir << "/" << look_alike(row);
      }
    }
  }
}

}  // namespace
}  // namespace brinkvale::steps
