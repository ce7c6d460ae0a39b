#include "base/file_lock.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/lock_holder.h"
#include "testing/temp_dir.h"
#include "testing/tree.h"

namespace brinkvale {
namespace {

// The lock is taken where nothing stood (its directory made too), names its
// holder, keeps out a second taker in this process as in any other, and
// once released names no one and can be taken again.
TEST(FileLockTest, HeldNamedAndReleased) {
  test::TempDir tmp;
  const std::string path = tmp.path() + "/run/installer.lock";
  const std::string pid = fmt::format("{}\n", ::getpid());
  {
    auto lock = LockExclusive(path);
    ASSERT_TRUE(lock) << lock.error().Error.message();
    EXPECT_EQ(Stat(path).value().st_mode & 07777, 0600u);
    EXPECT_EQ(ReadFile(path).value(), pid);

    auto second = LockExclusive(path);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().Error.message(), "held by pid " + pid.substr(0, pid.size() - 1));
    EXPECT_EQ(second.error().Holder, ::getpid());
  }
  EXPECT_EQ(ReadFile(path).value(), "");
  EXPECT_TRUE(LockExclusive(path));
}

// Another process holds the lock until it ends, however it ends.
TEST(FileLockTest, HeldByAnotherProcessUntilItIsKilled) {
  test::TempDir tmp;
  const std::string path = tmp.path() + "/installer.lock";
  test::LockHolder holder(path);
  ASSERT_NE(holder.pid(), 0);
  auto refused = LockExclusive(path);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Error.message(), fmt::format("held by pid {}", holder.pid()));
  EXPECT_EQ(refused.error().Holder, holder.pid());

  holder.Kill();
  auto taken = LockExclusive(path);
  ASSERT_TRUE(taken) << taken.error().Error.message();
  EXPECT_EQ(ReadFile(path).value(), fmt::format("{}\n", ::getpid()));
}

// A lock whose file names no live process (a holder that never wrote, or a
// pid left by one killed before the present holder wrote) is still refused,
// after a short look for the name, without a pid.
TEST(FileLockTest, HolderThatNamesNoLiveProcess) {
  for (const std::string text : {"", "not a pid\n", "2147483646\n"}) {
    SCOPED_TRACE(text);
    test::TempDir tmp;
    const std::string path = tmp.path() + "/installer.lock";
    test::WriteText(path, text, 0600);
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(fd.get(), LOCK_EX), 0);
    auto refused = LockExclusive(path);
    ASSERT_FALSE(refused);
    const bool named = text == "2147483646\n";
    EXPECT_EQ(refused.error().Error.message(), named ? "held by pid 2147483646" : "held by another process");
    EXPECT_EQ(refused.error().Holder, named ? 2147483646 : 0);
    EXPECT_EQ(ReadFile(path).value(), text);
  }
}

// Nothing but a regular file of ours with one link is taken, and what
// stands there is left as it was; a file of ours with a wider mode is
// narrowed.
TEST(FileLockTest, RefusesWhatIsNotItsOwnFile) {
  struct Case {
    std::string name;
    std::function<void(const std::string& path, const std::string& other)> arrange;
    std::string error;  // "$P" stands for the path
  };
  const Case cases[] = {
      {"symbolic link",
       [](const std::string& path, const std::string& other) { ASSERT_EQ(::symlink(other.c_str(), path.c_str()), 0); },
       "open $P: too many levels of symbolic links"},
      {"second link",
       [](const std::string& path, const std::string& other) { ASSERT_EQ(::link(other.c_str(), path.c_str()), 0); },
       "$P has 2 links"},
      {"directory", [](const std::string& path, const std::string&) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); },
       "open $P: is a directory"},
      {"named pipe", [](const std::string& path, const std::string&) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       "$P is not a regular file"},
      {"another user's file",
       [](const std::string& path, const std::string&) {
         test::WriteText(path, "", 0600);
         ASSERT_EQ(::chown(path.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)), 0);
       },
       fmt::format("$P is owned by uid {}", ::geteuid() + 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name == "another user's file" && ::geteuid() != 0) continue;  // only root gives files away
    test::TempDir tmp;
    const std::string path = tmp.path() + "/installer.lock", other = tmp.path() + "/other";
    test::WriteText(other, "precious\n", 0644);
    c.arrange(path, other);
    auto refused = LockExclusive(path);
    ASSERT_FALSE(refused);
    std::string want = c.error;
    want.replace(want.find("$P"), 2, path);
    EXPECT_EQ(refused.error().Error.message(), want);
    EXPECT_EQ(refused.error().Holder, std::nullopt);
    EXPECT_EQ(ReadFile(other).value(), "precious\n");
    EXPECT_EQ(Stat(other).value().st_mode & 07777, 0644u);
  }

  test::TempDir tmp;
  const std::string wide = tmp.path() + "/installer.lock";
  test::WriteText(wide, "", 0666);
  ASSERT_EQ(::chmod(wide.c_str(), 0666), 0);
  ASSERT_TRUE(LockExclusive(wide));
  EXPECT_EQ(Stat(wide).value().st_mode & 07777, 0600u);
}

}  // namespace
}  // namespace brinkvale
