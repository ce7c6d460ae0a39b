#include "steps/root_owned.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "base/files.h"
#include "base/printable.h"
#include "base/temp_name.h"

namespace brinkvale::steps {
namespace {

// Links followed on the way to one directory, as the kernel's own bound.
constexpr int kMaxLinks = 40;

bool Below(std::string_view path, std::string_view top) {
  return path == top || (path.starts_with(top) && (top == "/" || path[top.size()] == '/'));
}

// Whether path is one of the installer's own directories or below one.
bool IsOwn(std::string_view path, const Ownership& ownership) {
  return std::ranges::any_of(ownership.own, [&](const std::string& top) { return Below(path, top); });
}

// "/", "/usr", "/usr/local", ... for a clean absolute path.
std::vector<std::string> WayTo(const std::string& path) {
  std::vector<std::string> way = {"/"};
  for (size_t slash = path.find('/', 1); way.back() != path; slash = path.find('/', slash + 1)) {
    way.push_back(slash == std::string::npos ? path : path.substr(0, slash));
    if (slash == std::string::npos) break;
  }
  return way;
}

std::string Owner(const std::string& path, const struct stat& st) {
  return fmt::format("{} is owned by uid {}, group {}, mode {:04o}", Printable(path), st.st_uid, st.st_gid,
                     st.st_mode & 07777);
}

// Whether the element after a writable sticky directory is already there and
// root's, so that nobody else can rename or replace it.
bool HeldBySticky(const std::vector<std::string>& way, size_t at) {
  struct stat next;
  return at + 1 < way.size() && ::lstat(way[at + 1].c_str(), &next) == 0 && next.st_uid == 0;
}

ErrorOr<std::string> ReadLink(const std::string& path) {
  std::string target(PATH_MAX, '\0');
  ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  if (n < 0) return Fail(Error::System(errno, "readlink", path));
  target.resize(static_cast<size_t>(n));
  return target;
}

// Where the link at path leads, as an absolute path: a relative target is
// taken from the link's real directory, as the kernel takes it.
ErrorOr<std::string> LinkTarget(const std::string& path) {
  ErrorOr<std::string> target = ReadLink(path);
  if (!target || target->starts_with('/')) return target;
  const std::string dir = Dir(path);
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(dir.c_str(), nullptr), &std::free);
  if (!real) return Fail(Error::System(errno, "realpath", dir));
  return Join(real.get(), *target);
}

ErrorOr<void> CheckWay(const std::string& dir, const Ownership& ownership, int links_left) {
  std::string path = dir;
  if (!path.starts_with('/')) {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return Fail(Error::System(errno, "getcwd"));
    path = Join(cwd, path);
  }
  const std::vector<std::string> way = WayTo(Clean(path));
  for (size_t at = 0; at < way.size(); ++at) {
    const std::string& element = way[at];
    struct stat st;
    if (::lstat(element.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return {};
      return Fail(Error::System(errno, "stat", element));
    }
    const bool own = IsOwn(element, ownership);
    if (S_ISLNK(st.st_mode)) {
      if (own) {
        return Fail(fmt::format("{} is a symbolic link to {}, owned by uid {}; it must be a directory",
                                Printable(element), Printable(ReadLink(element).value_or("?")), st.st_uid));
      }
      // The way to its target, as far as that exists, is held to the same
      // rule; the elements below the link are then reached through it.
      if (links_left == 0) return Fail(Error::System(ELOOP, "stat", element));
      ErrorOr<std::string> target = LinkTarget(element);
      if (!target) return Fail(target.error());
      if (ErrorOr<void> held = CheckWay(*target, ownership, links_left - 1); !held) return held;
      continue;
    }
    if (!S_ISDIR(st.st_mode)) return {};
    if (st.st_uid != 0) return Fail(fmt::format("{}; only root may own it", Owner(element, st)));
    const mode_t mode = st.st_mode & 07777;
    bool writable = (mode & 022) != 0;
    if (!own && writable) {
      const bool staff = (mode & 002) == 0 && st.st_gid == kStaffGid &&
                         std::ranges::find(ownership.staff, element) != ownership.staff.end();
      writable = !staff && !((mode & S_ISVTX) != 0 && HeldBySticky(way, at));
    }
    if (writable) return Fail(fmt::format("{}; only root may write to it", Owner(element, st)));
  }
  return {};
}

}  // namespace

const Ownership& InstallOwnership() {
  static const Ownership kOwnership{
      .own = {"/usr/local/brinkvale", "/var/lib/brinkvale", "/etc/brinkvale", "/var/log/brinkvale"},
      .staff = {"/usr/local", "/usr/local/bin"},
  };
  return kOwnership;
}

ErrorOr<void> CheckRootOwned(const std::string& dir, const Ownership& ownership) {
  return CheckWay(dir, ownership, kMaxLinks);
}

ErrorOr<void> CheckInstalledOwned(const std::string& path, const Ownership& ownership) {
  const std::string entry = Clean(path);
  if (!IsOwn(entry, ownership)) return {};
  if (ErrorOr<void> held = CheckRootOwned(Dir(entry), ownership); !held) return held;
  struct stat st;
  if (::lstat(entry.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return Fail(Error::System(errno, "stat", entry));
  }
  if (S_ISLNK(st.st_mode)) {
    return Fail(fmt::format("{} is a symbolic link to {}, owned by uid {}; it must not be a link", Printable(entry),
                            Printable(ReadLink(entry).value_or("?")), st.st_uid));
  }
  if (st.st_uid != 0) return Fail(fmt::format("{}; only root may own it", Owner(entry, st)));
  if ((st.st_mode & 022) != 0) return Fail(fmt::format("{}; only root may write to it", Owner(entry, st)));
  return {};
}

ErrorOr<void> RemoveStaleTemporaries(const std::string& dir, std::string_view temp_pattern) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    // Nothing there to clear; what the step does there reports its own error.
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return Fail(Error::System(errno, "open", dir));
  }
  std::unique_ptr<DIR, int (*)(DIR*)> entries(::fdopendir(fd), &::closedir);
  if (!entries) {
    int err = errno;
    ::close(fd);
    return Fail(Error::System(err, "open", dir));
  }
  std::vector<std::string> stale;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(entries.get());
    if (entry == nullptr) {
      if (errno != 0) return Fail(Error::System(errno, "read", dir));
      break;
    }
    if (IsTempName(entry->d_name, temp_pattern)) stale.emplace_back(entry->d_name);
  }
  for (const std::string& name : stale) {
    if (ErrorOr<void> removed = RemoveAll(Join(dir, name)); !removed) return removed;
  }
  return {};
}

void ClearStaleTemporaries(const std::string& dir, std::string_view temp_pattern, const Ownership& ownership) {
  // Errors are dropped on purpose (see the header): PrepareToWrite reports
  // them where the step writes.
  if (CheckRootOwned(dir, ownership)) (void)RemoveStaleTemporaries(dir, temp_pattern);
}

ErrorOr<void> PrepareToWrite(const std::string& dir, std::string_view temp_pattern, const Ownership& ownership) {
  if (ErrorOr<void> held = CheckRootOwned(dir, ownership); !held) return held;
  if (temp_pattern.empty()) return {};
  return RemoveStaleTemporaries(dir, temp_pattern);
}

}  // namespace brinkvale::steps
