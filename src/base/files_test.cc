/*
 * Exercises the file helpers on real temporary directories, comparing results, the names left
 * behind and often the whole error message. Most tests loop over a table of cases, and where the
 * cases share one directory the loop first rebuilds what the previous case moved or replaced.
 * Failures that a healthy disk does not produce come from RunWithSyscallFault, and their results
 * are compared as the text made by Outcome. Some tests also change process-wide state, namely the
 * umask, the descriptor limit, PATH and the working directory.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/scoped_state.h"
#include "testing/syscall_fault.h"
#include "testing/temp_dir.h"
#include "testing/tree.h"

namespace brinkvale {
namespace {

TEST(PathTest, CleanDirJoin) {
  struct Case {
    std::string in, clean, dir;
  };
  // The dir column holds the path cut before its last element and not yet cleaned. A trailing
  // slash leaves an empty last element, which is why "//a//b/" has "/a/b" there.
  const Case cases[] = {
      {"", ".", "."},
      {"a", "a", "."},
      {"/a", "/a", "/"},
      {"/", "/", "/"},
      {"//a//b/", "/a/b", "/a/b"},
      {"/var/lib/brinkvale/bin/./x", "/var/lib/brinkvale/bin/x", "/var/lib/brinkvale/bin"},
      {"/a/b/../c", "/a/c", "/a/b/.."},
      {"/../a", "/a", "/.."},
      {"a/../..", "..", "a/.."},
      {"../../x", "../../x", "../.."},
      {"a/b/.", "a/b", "a/b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Clean(c.in), c.clean);
    // "/a/b/../c" is cut to "/a/b/..", and both sides clean to "/a".
    EXPECT_EQ(Dir(c.in), Clean(c.dir));
  }
  EXPECT_EQ(Join("/var/lib/brinkvale/bin/", "brinkvale-node"), "/var/lib/brinkvale/bin/brinkvale-node");
  EXPECT_EQ(Join("tmp", "a/b/c.txt"), "tmp/a/b/c.txt");
  EXPECT_EQ(Join("", "x"), "x");
}

TEST(FilesTest, MkdirAllStatAndErrnoKinds) {
  test::TempDir tmp;
  std::string deep = tmp.path() + "/a/b/c";
  ASSERT_TRUE(MkdirAll(deep));
  ASSERT_TRUE(MkdirAll(deep));  // existing is fine
  auto st = Stat(deep);
  ASSERT_TRUE(st);
  EXPECT_TRUE(S_ISDIR(st->st_mode));

  auto missing = Stat(tmp.path() + "/nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNotExist(missing.error()));
  EXPECT_EQ(missing.error().message(), "stat " + tmp.path() + "/nope: no such file or directory");

  std::ofstream(tmp.path() + "/file") << "x";
  auto through_file = Stat(tmp.path() + "/file/x");
  ASSERT_FALSE(through_file);
  // A file in the middle of a path gives ENOTDIR, which must not pass for a missing file: callers
  // that tolerate absence would hide a real problem.
  EXPECT_FALSE(IsNotExist(through_file.error()));
  EXPECT_EQ(through_file.error().code(), ENOTDIR);
  // MkdirAll climbs from file/x to file, finds something there that is no directory, and reports
  // ENOTDIR in place of mkdir's own EEXIST.
  auto mkdir_through_file = MkdirAll(tmp.path() + "/file/x");
  ASSERT_FALSE(mkdir_through_file);
  EXPECT_EQ(mkdir_through_file.error().code(), ENOTDIR);
}

TEST(FilesTest, DepthNeverExhaustsStackOrDescriptors) {
  test::TempDir tmp;
  // A path of 60,000 elements fails at once, without recursing per element.
  std::string long_path = tmp.path();
  // 60,000 times "/a" is 120,000 characters, far beyond the 4,096 Linux accepts in a path. The
  // message names the whole path, which shows that the first mkdir ended it without a climb.
  for (int i = 0; i < 60000; ++i) long_path += "/a";
  auto made = MkdirAll(long_path);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(), "mkdir " + long_path + ": file name too long");

  // A tree far deeper than the descriptor limit, with a file and a link on
  // each level, is removed whole.
  const std::string top = tmp.path() + "/deep";
  ASSERT_TRUE(MkdirAll(top));
  UniqueFd fd(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Works down by descriptor. Each level gets a file, a link to "/" and the next directory, and
  // the assignment at the end closes the level above.
  for (int level = 0; level < 500 && fd; ++level) {
    ASSERT_EQ(::mkdirat(fd.get(), "d", 0755), 0);
    UniqueFd file(::openat(fd.get(), "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_EQ(::symlinkat("/", fd.get(), "l"), 0);
    fd = UniqueFd(::openat(fd.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  fd.Reset();
  rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  // 64 descriptors against 500 levels: a removal that kept one open per level would run out.
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  // The result is checked only after the limit is restored, because a failing ASSERT leaves the
  // test at once and the low limit would stay for later tests.
  auto removed = RemoveAll(top);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_FALSE(Stat(top));
  EXPECT_TRUE(Stat("/"));       // links were removed, never followed
  EXPECT_TRUE(RemoveAll(top));  // a missing path is no error
}

TEST(FilesTest, TempFileAndDirAreNewPrivateAndNamedByPattern) {
  test::TempDir tmp;
  auto file = CreateTempFile(tmp.path(), ".brinkvale-download-*");
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_TRUE(file->path.starts_with(tmp.path() + "/.brinkvale-download-"));
  // The mask leaves the permission bits and drops the file type that st_mode also carries.
  EXPECT_EQ(Stat(file->path)->st_mode & 07777, 0600u);
  auto dir = CreateTempDir(tmp.path(), ".brinkvale-web-*.d");
  ASSERT_TRUE(dir);
  // The "*" stood in the middle of the pattern, so the text after it has to survive as the suffix.
  EXPECT_TRUE(dir->ends_with(".d"));
  EXPECT_EQ(Stat(*dir)->st_mode & 07777, 0700u);
  // A missing directory is not a name collision, so this returns ENOENT without further attempts.
  auto none = CreateTempFile(tmp.path() + "/missing", "x-*");
  ASSERT_FALSE(none);
  EXPECT_TRUE(IsNotExist(none.error()));
  { ScopedRemoval removal(*dir); }
  // The scope above has closed, and its destructor has removed the directory.
  EXPECT_FALSE(Stat(*dir));
}

// Replaces path with text by ReplaceFile under the options; the mode the
// temporary file had while being written goes to *mode_while_written.
std::expected<void, ReplaceFileError> ReplaceWith(const std::string& path, const std::string& text,
                                                  const ReplaceFileOptions& options,
                                                  mode_t* mode_while_written = nullptr) {
  return ReplaceFile(path, options, [&](int fd, const std::string& temp_path) -> ErrorOr<void> {
    struct stat st;
    // Read inside the callback, before the first byte is written, to show that the mode is already
    // final while the content is still missing.
    if (mode_while_written != nullptr && ::fstat(fd, &st) == 0) *mode_while_written = st.st_mode & 07777;
    return WriteAll(fd, text, temp_path);
  });
}

TEST(ReplaceFileTest, PutsANewFileInPlaceWithItsModeFromCreation) {
  struct Case {
    std::string name;
    mode_t mode;
    ModeRule rule;
    mode_t want;
  } cases[] = {
      {"less the umask", 0644, ModeRule::kLessUmask, 0640},
      {"exact, bits the umask would take", 0755, ModeRule::kExact, 0755},
      {"exact, private", 0600, ModeRule::kExact, 0600},
  };
  // 027 takes group write and every bit of others: 0644 becomes 0640, and 0755 would become 0750
  // if the exact rule did not set it again.
  test::ScopedUmask umask(027);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    const std::string path = tmp.path() + "/file";
    std::ofstream(path) << "old";
    // The temporary file exists while the old one is still there, so the two cannot share an inode
    // number. An unchanged number would mean the old file was rewritten.
    const ino_t old_inode = Stat(path)->st_ino;
    mode_t while_written = 0;
    auto replaced =
        ReplaceWith(path, "new", {.TempPattern = ".t-*", .Mode = c.mode, .ModeRule = c.rule}, &while_written);
    EXPECT_TRUE(replaced) << replaced.error().Error.message();
    EXPECT_EQ(ReadFile(path).value_or(""), "new");
    EXPECT_EQ(Stat(path)->st_mode & 07777, c.want);
    EXPECT_EQ(while_written, c.want);          // never wider, never narrower, than it ends
    EXPECT_NE(Stat(path)->st_ino, old_inode);  // renamed into place, not rewritten
    // One name left means the temporary file is gone.
    EXPECT_EQ(test::Names(tmp.path()), std::vector<std::string>{"file"});
  }
  EXPECT_EQ(test::Umasked(0777), "750");  // and nothing changed the umask on the way
}

TEST(ReplaceFileTest, GivesTheFileToTheOwnerWhenRoot) {
  // ReplaceFile ignores a refused change of owner, so without root the call would succeed and the
  // checks on the ids would fail.
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file away";
  test::TempDir tmp;
  const std::string path = tmp.path() + "/file";
  // fchown takes plain numbers, so no account with these ids has to exist.
  auto replaced = ReplaceWith(path, "x", {.TempPattern = ".t-*", .Owner = std::pair<uid_t, gid_t>{4321, 8765}});
  ASSERT_TRUE(replaced) << replaced.error().Error.message();
  EXPECT_EQ(Stat(path)->st_uid, 4321u);
  EXPECT_EQ(Stat(path)->st_gid, 8765u);
}

TEST(ReplaceFileTest, AFailureBeforeTheRenameLeavesTheOldFileAndNoTemporary) {
  test::TempDir tmp;
  const std::string file = tmp.path() + "/file";
  const std::string taken = tmp.path() + "/taken";
  // Renaming a file onto a directory fails with EISDIR, which reaches the rename step without an
  // injected fault.
  ASSERT_TRUE(MkdirAll(taken));
  struct Case {
    std::string name;
    std::string path;
    std::string pattern;
    ErrorOr<void> written;
    ReplaceStep step;
    std::string error;  // regex
  } cases[] = {
      {"pattern with a separator",
       file,
       "../t-*",
       {},
       ReplaceStep::kCreate,
       "pattern \"\\.\\./t-\\*\" contains a path separator"},
      {"missing directory",
       tmp.path() + "/absent/file",
       ".t-*",
       {},
       ReplaceStep::kCreate,
       "open " + tmp.path() + "/absent/\\.t-[a-z0-9]+: no such file or directory"},
      {"the caller's write", file, ".t-*", Fail("disk on fire"), ReplaceStep::kWrite, "disk on fire"},
      {"a directory in the way",
       taken,
       ".t-*",
       {},
       ReplaceStep::kRename,
       "rename " + tmp.path() + "/\\.t-[a-z0-9]+ " + taken + ": is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written again for each case, so one that replaced the file by mistake cannot affect the
    // next.
    std::ofstream(file) << "old";
    // The callback writes nothing and returns the case's result. A replacement that went through
    // would leave an empty file, and the check for "old" would catch it.
    auto replaced = ReplaceFile(c.path, {.TempPattern = c.pattern}, [&](int, const std::string&) { return c.written; });
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().Step, c.step);
    // The whole message has to match; a regex is needed because the temporary name is random.
    EXPECT_THAT(replaced.error().Error.message(), ::testing::MatchesRegex(c.error));
    EXPECT_EQ(ReadFile(file).value_or(""), "old");
    // Covers the temporary file as well: any leftover would be a third name.
    EXPECT_EQ(test::Names(tmp.path()), (std::vector<std::string>{"file", "taken"}));
  }
}

// What a ReplaceFile call came to, as one line: "replaced", or the failed
// step's number and the error.
std::string Outcome(const std::expected<void, ReplaceFileError>& replaced) {
  if (replaced) return "replaced";
  return fmt::format("step {}: {}", static_cast<int>(replaced.error().Step), replaced.error().Error.message());
}
// Builds the start of Outcome's text from the step. kFlush is fourth in its enum, so it gives
// "step 3: ".
std::string FailedAt(ReplaceStep step) { return fmt::format("step {}: ", static_cast<int>(step)); }

// Each fault hits one call. The directory fault strikes the open inside SyncDirectory, after the
// rename, so the new file goes back to its temporary name and is removed, while the old one is
// already gone. The deferred case runs with fsync failing and still succeeds, which shows that no
// fsync result is used.
TEST(ReplaceFileTest, FlushFailuresAndTheUndoOfAFailedDirectoryFlush) {
  test::TempDir tmp;
  const std::string path = tmp.path() + "/file";
  struct Case {
    std::string name;
    test::SyscallFault fault;
    Durability durability;
    std::string outcome;  // regex
    std::string content;  // at path afterwards; "" for no file
  } cases[] = {
      {"file flush", test::SyscallFault::kFsync, Durability::kSynced,
       FailedAt(ReplaceStep::kFlush) + "fsync " + tmp.path() + "/\\.t-[a-z0-9]+: input/output error", "old"},
      // The rename happened: the new file is taken away again rather than
      // left for a later run to trust.
      {"directory flush", test::SyscallFault::kOpenDirectoryFlag, Durability::kSynced,
       FailedAt(ReplaceStep::kFlushDirectory) + "open " + tmp.path() + ": input/output error", ""},
      {"deferred: no flush at all", test::SyscallFault::kFsync, Durability::kDeferred, "replaced", "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The directory-flush case leaves no file at path, so every case starts by writing the old
    // one.
    std::ofstream(path) << "old";
    const std::string text = test::RunWithSyscallFault(c.fault, [&] {
      return Outcome(ReplaceWith(path, "new", {.TempPattern = ".t-*", .Durability = c.durability}));
    });
    EXPECT_THAT(text, ::testing::MatchesRegex(c.outcome));
    EXPECT_EQ(test::Names(tmp.path()).size(), c.content.empty() ? 0u : 1u);  // never a temporary
    // A missing file reads as an error, which value_or turns into the "" that the table uses for
    // no file.
    EXPECT_EQ(ReadFile(path).value_or(""), c.content);
  }
}

TEST(RenameTest, NoReplaceRefusesEveryExistingEntry) {
  test::TempDir tmp;
  const std::string from = tmp.path() + "/from";
  struct Case {
    std::string name;
    std::string to;      // below tmp
    std::string result;  // "" for renamed
  } cases[] = {
      {"free", "free", ""},
      {"a file", "file", "rename " + from + " " + tmp.path() + "/file: file exists"},
      {"an empty directory", "empty", "rename " + from + " " + tmp.path() + "/empty: file exists"},
      {"a dangling link", "link", "rename " + from + " " + tmp.path() + "/link: file exists"},
      {"a missing parent", "absent/to", "rename " + from + " " + tmp.path() + "/absent/to: no such file or directory"},
  };
  std::ofstream(tmp.path() + "/file") << "old";
  ASSERT_TRUE(MkdirAll(tmp.path() + "/empty"));
  // Following this link finds nothing, so a check that followed it would take the name as free.
  ASSERT_EQ(::symlink("nowhere", (tmp.path() + "/link").c_str()), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed on each turn, since the "free" case moves the file away.
    std::ofstream(from) << "new";
    ErrorOr<void> renamed = RenameNoReplace(from, tmp.path() + "/" + c.to);
    EXPECT_EQ(renamed ? "" : renamed.error().message(), c.result);
    // A refused rename must leave the source where it was, so from is gone in the successful case
    // only.
    EXPECT_EQ(Stat(from).has_value(), !c.result.empty());  // moved, or left where it was
  }
  EXPECT_EQ(ReadFile(tmp.path() + "/file").value_or(""), "old");
  EXPECT_EQ(ReadFile(tmp.path() + "/free").value_or(""), "new");
}

TEST(RenameTest, IntoPlaceTakesATreeBackWhenTheDirectoryFlushFails) {
  test::TempDir tmp;
  const std::string from = tmp.path() + "/from";
  const std::string to = tmp.path() + "/to";
  struct Case {
    std::string name;
    std::optional<test::SyscallFault> fault;
    std::string outcome;
    std::vector<std::string> names;  // in tmp afterwards
  } cases[] = {
      {"in place", std::nullopt, "replaced", {"to"}},
      {"directory flush",
       test::SyscallFault::kOpenDirectoryFlag,
       FailedAt(ReplaceStep::kFlushDirectory) + "open " + tmp.path() + ": input/output error",
       {"from"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case leaves its tree at to, which kNoReplace would refuse in the second.
    ASSERT_TRUE(RemoveAll(to));
    // Rebuilt for the second case, as the first one moved the tree away.
    ASSERT_TRUE(MkdirAll(from + "/sub"));
    std::ofstream(from + "/sub/a") << "a";
    auto place = [&] { return Outcome(RenameIntoPlace(from, to, RenameRule::kNoReplace, Durability::kSynced)); };
    // Without a fault the call runs directly; with one it runs under the injected failure. Both
    // give the same kind of text to compare.
    EXPECT_EQ(c.fault ? test::RunWithSyscallFault(*c.fault, place) : place(), c.outcome);
    EXPECT_EQ(test::Names(tmp.path()), c.names);
    // names holds one entry, the place where the tree must be: to after success, from after the
    // undo.
    EXPECT_EQ(ReadFile(Join(tmp.path(), c.names[0]) + "/sub/a").value_or(""), "a");  // whole, wherever it is
  }
  // A tree in place is refused, at the rename, and left as it was.
  ASSERT_TRUE(RenameNoReplace(from, to));
  // The line above moved from away. Without a new source the rename would fail with ENOENT and
  // prove nothing about the entry at to.
  ASSERT_TRUE(MkdirAll(from));
  EXPECT_EQ(Outcome(RenameIntoPlace(from, to, RenameRule::kNoReplace, Durability::kSynced)),
            FailedAt(ReplaceStep::kRename) + "rename " + from + " " + to + ": file exists");
  EXPECT_EQ(ReadFile(to + "/sub/a").value_or(""), "a");
}

TEST(SyncFileSystemTest, FlushesADirectoryAndNamesWhatItCannotOpen) {
  test::TempDir tmp;
  EXPECT_TRUE(SyncFileSystem(tmp.path()));
  std::ofstream(tmp.path() + "/file") << "x";
  // Both fail at the open, before syncfs: O_DIRECTORY refuses the plain file, and the other name
  // does not exist.
  for (std::string name : {"file", "absent"}) {
    ErrorOr<void> synced = SyncFileSystem(tmp.path() + "/" + name);
    ASSERT_FALSE(synced);
    EXPECT_EQ(synced.error().message(), "open " + tmp.path() + "/" + name + ": " +
                                            (name == "file" ? "not a directory" : "no such file or directory"));
  }
}

TEST(LookPathTest, FirstAbsoluteMatchWinsAndRelativeMatchesAreRefused) {
  test::TempDir tmp;
  auto make = [&](const std::string& rel, mode_t mode) {
    std::string path = tmp.path() + "/" + rel;
    ASSERT_TRUE(MkdirAll(Dir(path)));
    std::ofstream(path) << "#!/bin/sh\n";
    // A file made by a stream has no execute bit, so the mode is set explicitly.
    chmod(path.c_str(), mode);
  };
  make("one/tool", 0755);
  make("two/tool", 0755);
  make("plain/tool", 0644);
  // A directory named like the program also has its execute bits set, so permission alone would
  // wrongly accept it.
  ASSERT_TRUE(MkdirAll(tmp.path() + "/isdir/tool"));
  make("cwd/tool", 0755);

  test::ScopedSetenv path("PATH", std::nullopt);
  // This directory holds an executable tool, so the entries "" and "." do match and the cases show
  // them being passed over, not merely missing.
  test::ScopedChdir cwd(tmp.path() + "/cwd");

  struct Case {
    std::string path;
    std::string want;  // empty: not found
  };
  const std::string t = tmp.path();
  // In the "/one/:" case the slash at the end must not show in the result, which Join cleans, and
  // the empty entry after the colon is not reached because the first one matches.
  const Case cases[] = {
      {t + "/isdir:" + t + "/two:" + t + "/one", t + "/two/tool"},
      {t + "/one:" + t + "/two", t + "/one/tool"},
      {t + "/one/:", t + "/one/tool"},
      {":" + t + "/one", t + "/one/tool"},  // relative matches are passed over
      {".:" + t + "/one", t + "/one/tool"},
      {".:" + t + "/isdir", ""},
      {"nowhere:" + t + "/one", t + "/one/tool"},  // a relative entry without a match is passed over
      {t + "/isdir", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    setenv("PATH", c.path.c_str(), 1);
    auto found = LookPath("tool");
    // A failed lookup becomes "", the table's mark for not found.
    EXPECT_EQ(found.value_or(""), c.want);
  }
  // The absolute entry has no match, so the relative one is all there is, and the error must say
  // so instead of "not found".
  setenv("PATH", ".:/nonexistent", 1);
  auto relative = LookPath("tool");
  EXPECT_EQ(relative ? "" : relative.error().message(),
            "exec: \"tool\": cannot run executable found relative to current directory");
  // The working directory still holds an executable tool, so this also shows that an unset PATH
  // does not fall back to it.
  unsetenv("PATH");
  EXPECT_FALSE(LookPath("tool"));
  // A name with a "/" does not use PATH, so the tool is found even with an empty one.
  setenv("PATH", "", 1);
  EXPECT_EQ(LookPath(t + "/one/tool").value_or(""), t + "/one/tool");
  // The directory check applies to names given with a path as well.
  EXPECT_FALSE(LookPath(t + "/isdir/tool"));
}

}  // namespace
}  // namespace brinkvale
