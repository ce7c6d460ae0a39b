/*
 * Wraps POSIX file calls so that a failed call comes back as an Error carrying the errno, the
 * operation and the path. Descriptors sit in UniqueFd and half-made files in ScopedRemoval, so an
 * early return closes or removes what it leaves behind. ReplaceFile joins most of the pieces: a
 * temporary file is made beside the target, filled, flushed, closed and handed to RenameIntoPlace,
 * and that order is what keeps a partly written file from appearing under the final name. The
 * lexical helpers at the end touch no disk, and the code above them uses them to find parents and
 * to word errors.
 */
#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "base/temp_name.h"

namespace brinkvale {

// The argument is evaluated first, so other is already empty when Reset closes the descriptor held
// here.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) Reset(other.Release());
  return *this;
}

// Takes ownership of fd, or leaves the object empty for -1. The number must not be the one already
// held, which would be closed and then kept.
void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

ErrorOr<void> UniqueFd::Close(std::string_view path) {
  // Given up before the close, so the destructor cannot close the same number again, whatever
  // close returns. By then it may belong to another open file.
  int fd = Release();
  // EINTR counts as closed: Linux frees the descriptor even then, and a second close could hit a
  // descriptor opened since.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
    return Fail(Error::System(errno, "close", path));
  }
  return {};
}

ScopedRemoval::~ScopedRemoval() {
  // The path is empty after Release(), after a move and by default; then there is nothing to
  // remove.
  if (!path_.empty()) (void)RemoveAll(path_);
}

ErrorOr<struct stat> Stat(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Fail(Error::System(errno, "stat", path));
  return st;
}

// Walks the chain of causes, so an ENOENT still counts after a caller has wrapped it in another
// error.
bool IsNotExist(const Error& error) {
  for (const Error* e = &error; e != nullptr; e = e->cause()) {
    if (e->kind() == Error::Kind::kSystem && e->code() == ENOENT) return true;
  }
  return false;
}

ErrorOr<void> MkdirAll(const std::string& path, mode_t mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(Error::System(ENOTDIR, "mkdir", path));
  }
  // Upwards, one element at a time, until a directory exists or a failure
  // other than a missing parent: no recursion, so no depth of path can
  // exhaust the stack, and a path the kernel refuses fails at once.
  std::vector<std::string> missing;
  // With only /x present, "/x/a/b/c" goes up through c and b, which land in missing in that order,
  // and mkdir succeeds on /x/a. The loop at the end takes missing from the back: b, then c.
  std::string current = path;
  while (true) {
    if (::mkdir(current.c_str(), mode) == 0) break;
    // Saved at once, because the stat further down overwrites errno and the mkdir failure is the
    // one to report.
    int err = errno;
    // A missing parent, or a file where one should be: look further up, so
    // the error names the element that is not a directory.
    if (err == ENOENT || err == ENOTDIR) {
      std::string parent = Dir(current);
      // "." and "/" are where the climb ends, since nothing lies above them to create. The
      // comparison with current keeps the loop from trying one path forever.
      if (parent != current && parent != "." && parent != "/") {
        missing.push_back(std::move(current));
        current = std::move(parent);
        continue;
      }
    }
    // Lost a race, or the path ends in "/." and names a directory made above.
    if (::stat(current.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) break;
      err = ENOTDIR;
    }
    return Fail(Error::System(err, "mkdir", current));
  }
  while (!missing.empty()) {
    const std::string& next = missing.back();
    if (::mkdir(next.c_str(), mode) != 0) {
      int err = errno;
      // A directory that is already there is accepted. That covers another process making it
      // first, and a trailing slash: for "a/b/" the list holds both "a/b/" and "a/b", and the
      // second mkdir finds the first one's work.
      if (!(::stat(next.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) return Fail(Error::System(err, "mkdir", next));
    }
    missing.pop_back();
  }
  return {};
}

namespace {

// A directory being emptied and the subdirectories in it still to remove.
struct RemovalLevel {
  std::string name;      // its name in its parent; "" for the top
  dev_t parent_dev = 0;  // the parent's identity, checked on the way back up
  // Compared together with the device, as inode numbers repeat from one file system to another.
  ino_t parent_ino = 0;
  std::vector<std::string> subdirs;
};

// Removes every entry of the open directory fd that is not a directory and
// returns the names of the directories.
ErrorOr<std::vector<std::string>> RemoveFilesIn(int fd, const std::string& path) {
  // closedir closes the descriptor its stream was opened on, so the stream gets a duplicate and fd
  // stays open for the caller. The duplicate shares its read position with fd, hence the rewind
  // before reading.
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return Fail(Error::System(errno, "remove", path));
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(copy), &::closedir);
  if (!dir) {
    // A failed fdopendir does not take the descriptor over, so it is closed by hand, after errno
    // is saved from that close.
    int err = errno;
    ::close(copy);
    return Fail(Error::System(err, "remove", path));
  }
  ::rewinddir(dir.get());
  std::vector<std::string> subdirs;
  while (true) {
    // readdir returns null both at the end and on failure, and errno alone tells them apart. It is
    // cleared on each turn because an unlinkat that met ENOENT leaves it set.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return Fail(Error::System(errno, "remove", path));
      return subdirs;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool directory = entry->d_type == DT_DIR;
    // Some file systems report no entry type. The link itself is examined, so a link to a
    // directory is unlinked like a file and its target is not entered.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      directory = ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (directory) {
      subdirs.emplace_back(name);
    } else if (::unlinkat(fd, entry->d_name, 0) != 0 && errno != ENOENT) {
      // The entry turned out to be a directory after all, for instance when fstatat failed or the
      // name was reused meanwhile. It joins the others instead of failing the removal.
      if (errno == EISDIR) {
        subdirs.emplace_back(name);
      } else {
        return Fail(Error::System(errno, "remove", Join(path, name)));
      }
    }
  }
}

}  // namespace

// Depth-first with one open directory at a time: the way down is by name,
// the way back up by "..", checked against the parent it left. Holds two
// descriptors at most, whatever the depth.
ErrorOr<void> RemoveAll(const std::string& path) {
  // Tried as a file first, which also removes a symbolic link without touching its target.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  // Linux answers EISDIR when asked to unlink a directory and POSIX names EPERM, so both lead on
  // to the directory case.
  if (errno != EISDIR && errno != EPERM) return Fail(Error::System(errno, "remove", path));
  if (::rmdir(path.c_str()) == 0 || errno == ENOENT) return {};
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return Fail(Error::System(errno, "remove", path));
  std::string where = path;  // for error texts only
  std::vector<RemovalLevel> levels;
  {
    auto subdirs = RemoveFilesIn(fd.get(), where);
    if (!subdirs) return Fail(subdirs.error());
    // The top level's empty name and zero identity are not read: the loop ends when it is the one
    // level left.
    levels.push_back({"", 0, 0, *std::move(subdirs)});
  }
  while (true) {
    // Fetched anew on each turn, since the push_back below may move the levels in memory and leave
    // the reference dangling.
    RemovalLevel& level = levels.back();
    if (!level.subdirs.empty()) {
      std::string name = std::move(level.subdirs.back());
      level.subdirs.pop_back();
      // Tried before opening, so an empty subdirectory costs one call and no descent.
      if (::unlinkat(fd.get(), name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) continue;
      if (errno != ENOTEMPTY && errno != EEXIST) return Fail(Error::System(errno, "remove", Join(where, name)));
      struct stat here;
      // The parent's identity is taken while fd still refers to it, for the check on the way back
      // up.
      if (::fstat(fd.get(), &here) != 0) return Fail(Error::System(errno, "remove", where));
      UniqueFd child(::openat(fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child) return Fail(Error::System(errno, "remove", Join(where, name)));
      // The assignment closes the parent. Keeping it open instead would cost one descriptor per
      // level.
      fd = std::move(child);
      where = Join(where, name);
      auto subdirs = RemoveFilesIn(fd.get(), where);
      if (!subdirs) return Fail(subdirs.error());
      levels.push_back({std::move(name), here.st_dev, here.st_ino, *std::move(subdirs)});
      continue;
    }
    if (levels.size() == 1) break;
    UniqueFd parent(::openat(fd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent) return Fail(Error::System(errno, "remove", where));
    struct stat st;
    if (::fstat(parent.get(), &st) != 0) return Fail(Error::System(errno, "remove", where));
    // If the directory was moved during the removal, ".." leads somewhere else, and removing
    // level.name there could delete an unrelated directory.
    if (st.st_dev != level.parent_dev || st.st_ino != level.parent_ino) {
      return Fail(Error::System(ESTALE, "remove", where));  // moved while being removed
    }
    fd = std::move(parent);
    where = Dir(where);
    if (::unlinkat(fd.get(), level.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      return Fail(Error::System(errno, "remove", Join(where, level.name)));
    }
    // Popped last, because level refers into this element and its name is used by the unlinkat and
    // its error.
    levels.pop_back();
  }
  fd.Reset();
  // The top is removed by its path, as no descriptor for its parent was opened.
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return Fail(Error::System(errno, "remove", path));
  return {};
}

namespace {

// Unlike Join this does not clean dir, so the caller's spelling survives: "./d" and "x" give
// "./d/x", and an empty dir gives the bare "x".
std::string InDir(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace

ErrorOr<TempFile> CreateTempFile(const std::string& dir, std::string_view pattern, mode_t mode) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = InDir(dir, TempName(pattern));
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return TempFile{UniqueFd(fd), std::move(path)};
    // A taken name is the one failure worth another try with a new random name. Others, such as a
    // missing directory, would repeat and are returned at once.
    if (errno != EEXIST) return Fail(Error::System(errno, "open", path));
  }
  // After 100 taken names the error shows the pattern, since no single name is to blame.
  return Fail(Error::System(EEXIST, "open", InDir(dir, std::string(pattern))));
}

ErrorOr<std::string> CreateTempDir(const std::string& dir, std::string_view pattern) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = InDir(dir, TempName(pattern));
    // mkdir fails with EEXIST on any existing entry, so it does here what O_EXCL does for files.
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) return Fail(Error::System(errno, "mkdir", path));
  }
  return Fail(Error::System(EEXIST, "mkdir", InDir(dir, std::string(pattern))));
}

ErrorOr<std::string> ReadFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Fail(Error::System(errno, "open", path));
  std::string content;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::System(errno, "read", path));
    }
    // Zero bytes is the end of the file; a short read is not. Nothing is taken from the file's
    // reported size.
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  return content;
}

ErrorOr<void> WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::System(errno, "write", path));
    }
    // If write takes 4 of 10 bytes, the next turn offers the remaining 6. Empty data returns
    // without calling write.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

ErrorOr<void> SyncFd(int fd, const std::string& path) {
  if (::fsync(fd) != 0) return Fail(Error::System(errno, "fsync", path));
  return {};
}

ErrorOr<void> SyncDirectory(const std::string& path) {
  // fsync needs a descriptor, and a directory can only be opened for reading.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return Fail(Error::System(errno, "open", path));
  return SyncFd(fd.get(), path);
}

ErrorOr<void> SyncFileSystem(const std::string& path) {
  // O_DIRECTORY means path has to be a directory, although syncfs would accept any file on the
  // file system.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return Fail(Error::System(errno, "open", path));
  if (::syncfs(fd.get()) != 0) return Fail(Error::System(errno, "syncfs", path));
  return {};
}

ErrorOr<void> RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  // EINVAL has other causes too, such as moving a directory into itself. The plain rename below
  // then fails the same way and its errno is reported.
  if (err == EINVAL || err == ENOSYS) {
    // A file system without the flag: test first, then rename.
    struct stat st;
    // lstat sees the link itself, so a dangling link at the target counts as an existing entry.
    if (::lstat(to.c_str(), &st) == 0) {
      err = EEXIST;
    } else if (::rename(from.c_str(), to.c_str()) == 0) {
      return {};
    } else {
      err = errno;
    }
  }
  return Fail(Error::System(err, "rename", fmt::format("{} {}", from, to)));
}

std::expected<void, ReplaceFileError> RenameIntoPlace(const std::string& from, const std::string& to, RenameRule rule,
                                                      Durability durability) {
  if (rule == RenameRule::kNoReplace) {
    if (ErrorOr<void> renamed = RenameNoReplace(from, to); !renamed) {
      return std::unexpected(ReplaceFileError{ReplaceStep::kRename, renamed.error()});
    }
  } else if (::rename(from.c_str(), to.c_str()) != 0) {
    return std::unexpected(
        ReplaceFileError{ReplaceStep::kRename, Error::System(errno, "rename", fmt::format("{} {}", from, to))});
  }
  if (durability == Durability::kDeferred) return {};
  if (ErrorOr<void> flushed = SyncDirectory(Dir(to)); !flushed) {
    // Whether the undo works is not reported; the caller gets the flush error either way.
    if (::rename(to.c_str(), from.c_str()) != 0) (void)RemoveAll(to);
    return std::unexpected(ReplaceFileError{ReplaceStep::kFlushDirectory, flushed.error()});
  }
  return {};
}

std::expected<void, ReplaceFileError> ReplaceFile(
    const std::string& path, const ReplaceFileOptions& options,
    const std::function<ErrorOr<void>(int fd, const std::string& temp_path)>& write) {
  auto failed = [](ReplaceStep step, Error error) { return std::unexpected(ReplaceFileError{step, std::move(error)}); };
  if (options.TempPattern.find('/') != std::string::npos) {
    return failed(ReplaceStep::kCreate,
                  Error(fmt::format("pattern {:?} contains a path separator", options.TempPattern)));
  }
  // The temporary file shares the target's directory, so the rename stays within one file system
  // and the flush of that directory covers it. A "/" in the pattern would break both.
  const std::string dir = Dir(path);
  ErrorOr<TempFile> temp = CreateTempFile(dir, options.TempPattern, options.Mode);
  if (!temp) return failed(ReplaceStep::kCreate, temp.error());
  // From here on, every failing return also removes the temporary file.
  ScopedRemoval removal(temp->path);
  const int fd = temp->fd.get();
  if (options.Owner) {
    [[maybe_unused]] int ignored = ::fchown(fd, options.Owner->first, options.Owner->second);
  }
  // After the owner: giving a file away clears its set-id bits.
  if (options.ModeRule == ModeRule::kExact && ::fchmod(fd, options.Mode & 07777) != 0) {
    return failed(ReplaceStep::kMode, Error::System(errno, "chmod", temp->path));
  }
  // The callback must leave fd open, as it is flushed and closed below.
  if (ErrorOr<void> written = write(fd, temp->path); !written) return failed(ReplaceStep::kWrite, written.error());
  const bool synced = options.Durability == Durability::kSynced;
  if (synced) {
    if (ErrorOr<void> flushed = SyncFd(fd, temp->path); !flushed) return failed(ReplaceStep::kFlush, flushed.error());
  }
  // Closed before the rename because close can report a write that failed late, as on network file
  // systems.
  if (ErrorOr<void> closed = temp->fd.Close(temp->path); !closed) return failed(ReplaceStep::kClose, closed.error());
  // A failed directory flush brings the file back to its temporary name,
  // which the removal then takes away.
  auto placed = RenameIntoPlace(temp->path, path, RenameRule::kReplace, options.Durability);
  // After success the temporary name is free, and a file someone else creates under it must not be
  // removed.
  if (placed) removal.Release();
  return placed;
}

// Keeps a stack of elements. "/a/b/../c" pushes a and b, pops b and pushes c, giving "/a/c".
std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view element = path.substr(i, j - i);
    // After the last element this is one past the end of path, and the loop test stops it before
    // another substr.
    i = j + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      // A ".." cancels a real name only, never an earlier "..", so "../../x" stays as it is and
      // "a/../.." becomes "..".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(element);
      }
      continue;
    }
    parts.push_back(element);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

std::string Dir(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash is kept in the cut so that "/a" yields "/" and not an empty string, which Clean
  // would turn into ".". A trailing slash ends in an empty element, so "a/b/" yields "a/b".
  return Clean(path.substr(0, slash + 1));
}

std::string Join(std::string_view a, std::string_view b) {
  if (a.empty()) return b.empty() ? std::string() : Clean(b);
  if (b.empty()) return Clean(a);
  // The parts are joined as text, so an absolute b stays below a: "tmp" and "/x" give "tmp/x".
  std::string joined(a);
  joined += '/';
  joined += b;
  return Clean(joined);
}

namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  // Directories are ruled out first because their search permission would pass the X_OK test.
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  // AT_EACCESS asks for the effective user and group, the ones that count when a program is
  // executed.
  return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

}  // namespace

ErrorOr<std::string> LookPath(std::string_view name) {
  std::string file(name);
  if (file.find('/') != std::string::npos) {
    if (IsExecutableFile(file)) return file;
    return Fail(Error::System(ENOENT, "exec: " + file));
  }
  const char* env = std::getenv("PATH");
  std::string_view list = env ? env : "";
  bool relative_match = false;
  if (!list.empty()) {
    size_t i = 0;
    for (;;) {
      size_t j = list.find(':', i);
      // "/a::/b" gives "/a", "" and "/b". The empty entry stands for the current directory.
      std::string_view dir = list.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
      std::string candidate = dir.empty() ? "./" + file : Join(dir, file);
      if (IsExecutableFile(candidate)) {
        // A relative match is passed over: a later absolute entry may
        // still hold the program.
        if (!dir.empty() && dir.front() == '/') return candidate;
        relative_match = true;
      }
      // Tested after the entry is handled, so the last one, which has no colon behind it, is
      // searched too.
      if (j == std::string_view::npos) break;
      i = j + 1;
    }
  }
  // Kept apart from "not found" so the user learns that the program exists but was reached through
  // a relative entry.
  if (relative_match) {
    return Fail(Error("exec: \"" + file + "\": cannot run executable found relative to current directory"));
  }
  return Fail(Error("exec: \"" + file + "\": executable file not found in $PATH"));
}

}  // namespace brinkvale
