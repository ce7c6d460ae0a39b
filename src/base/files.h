// File-system helpers over raw POSIX calls, where the exact errno matters.
// Every failure is an Error of kind kSystem whose code() is the errno and
// whose text names the operation and the path ("stat /x: not a directory").
#ifndef BRINKVALE_BASE_FILES_H_
#define BRINKVALE_BASE_FILES_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace brinkvale {

// Owns one file descriptor; closes it on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd() { Reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd = -1);
  // Closes now and reports the close error, which the destructor ignores.
  ErrorOr<void> Close(std::string_view path);

 private:
  int fd_ = -1;
};

// Removes a path, recursively, when the scope ends unless Release()d.
// A failure of that removal is ignored.
class ScopedRemoval {
 public:
  ScopedRemoval() = default;
  explicit ScopedRemoval(std::string path) : path_(std::move(path)) {}
  ScopedRemoval(ScopedRemoval&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ScopedRemoval& operator=(ScopedRemoval&&) = delete;
  ~ScopedRemoval();
  void Release() { path_.clear(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// stat(2), following links.
ErrorOr<struct stat> Stat(const std::string& path);
// True when the error, or a cause, is the system's "no such file or directory".
bool IsNotExist(const Error& error);

// mkdir -p with the given mode (reduced by the umask as mkdir always is).
// Existing directories are fine; an existing non-directory fails.
ErrorOr<void> MkdirAll(const std::string& path, mode_t mode = 0755);
// Removes a file or a whole tree; a missing path is not an error.
ErrorOr<void> RemoveAll(const std::string& path);

struct TempFile {
  UniqueFd fd;
  std::string path;
};
// Creates a new file in dir (an empty dir means ".") named by the pattern,
// whose last "*" is replaced by random letters (appended if there is none),
// with O_EXCL and the mode (less the umask, as creation always is), open for
// reading and writing.
ErrorOr<TempFile> CreateTempFile(const std::string& dir, std::string_view pattern, mode_t mode = 0600);
// Creates a new directory in dir named by the pattern, with mode 0700.
ErrorOr<std::string> CreateTempDir(const std::string& dir, std::string_view pattern);

// The whole content of the file at path (links followed), read to its end
// with no bound on its size: for files this program expects to be small.
// Fails with "open <path>: <reason>" (IsNotExist tells a missing file) or
// "read <path>: <reason>" (a directory: "read <path>: is a directory").
ErrorOr<std::string> ReadFile(const std::string& path);
// Writes all of data to fd, retrying short writes; path names the file in
// errors.
ErrorOr<void> WriteAll(int fd, std::string_view data, const std::string& path);
// fsync(2) of an open file, and of a directory by its path (which makes a
// rename or creation inside it durable).
ErrorOr<void> SyncFd(int fd, const std::string& path);
ErrorOr<void> SyncDirectory(const std::string& path);

// Flushes everything on the file system that holds path (syncfs(2)): one
// flush for many files written without one. Fails with "open <path>: ..."
// or "syncfs <path>: ...".
ErrorOr<void> SyncFileSystem(const std::string& path);

// rename(2) of from onto to that refuses any existing entry at to with
// EEXIST (plain rename replaces a file or an empty directory). On a file
// system without RENAME_NOREPLACE, to is tested first and then renamed over,
// which a racing creator can slip between. Fails with "rename <from> <to>:
// <reason>".
ErrorOr<void> RenameNoReplace(const std::string& from, const std::string& to);

// How far a replaced file is flushed to disk before it counts as in place.
enum class Durability {
  kSynced,    // the file before its rename, the directory after it
  kDeferred,  // nothing: the caller syncs once for many files
};

// What a rename into place does with an entry already at its target.
enum class RenameRule {
  kReplace,    // a file there is replaced, as rename(2) does
  kNoReplace,  // anything there is refused, as RenameNoReplace
};

// How a new file's mode is applied.
enum class ModeRule {
  kLessUmask,  // reduced by the process's umask, as for any file created
  kExact,      // exactly as given, whatever the umask
};

struct ReplaceFileOptions {
  std::string TempPattern;  // the temporary file's name beside path, as CreateTempFile; no "/"
  mode_t Mode = 0644;
  brinkvale::ModeRule ModeRule = brinkvale::ModeRule::kLessUmask;
  // Given to this owner (user, group) when set; best effort, as only root may.
  std::optional<std::pair<uid_t, gid_t>> Owner = std::nullopt;
  brinkvale::Durability Durability = brinkvale::Durability::kSynced;
};

// The part of ReplaceFile that failed, for callers that word each one.
enum class ReplaceStep {
  kCreate,          // the temporary file (or its pattern)
  kMode,            // its mode
  kWrite,           // the caller's write; its error comes back unchanged
  kFlush,           // fsync of the file
  kClose,           // its close
  kRename,          // the rename over path
  kFlushDirectory,  // fsync of the directory after the rename
};
struct ReplaceFileError {
  ReplaceStep Step;
  brinkvale::Error Error;
};

// The one way an entry is put in place: from (a file or a whole tree, whose
// content the caller has flushed, unless deferred) is renamed onto to under
// rule, then with kSynced the directory holding to is flushed, so the new
// entry survives a power loss. When that flush fails the entry is renamed
// back to from (removed where that fails too), so a reported failure never
// leaves at to anything a later run would take as in place; an entry the
// rename replaced is gone. Fails at kRename with "rename <from> <to>:
// <reason>", or at kFlushDirectory with SyncDirectory's error for to's
// directory.
[[nodiscard]] std::expected<void, ReplaceFileError> RenameIntoPlace(const std::string& from, const std::string& to,
                                                                    RenameRule rule, Durability durability);

// Puts a new file at path whole or not at all: a temporary file beside it,
// created with O_EXCL and the final mode, filled by write(fd, temp_path),
// flushed, closed and put in place over path by RenameIntoPlace (kReplace).
// Any failure before the rename leaves path as it was and removes the
// temporary file. When the directory flush fails the new file is removed
// again, so a reported failure never leaves a file a later run would take as
// in place (a file it replaced is then gone too: the rename has already
// happened).
[[nodiscard]] std::expected<void, ReplaceFileError> ReplaceFile(
    const std::string& path, const ReplaceFileOptions& options,
    const std::function<ErrorOr<void>(int fd, const std::string& temp_path)>& write);

// Lexical path helpers with the usual semantics: Clean collapses repeated
// separators, drops "." elements, resolves ".." against the element before
// it (dropped right after the root) and never leaves a trailing separator;
// an empty result is ".". Dir is the cleaned path without its last element
// ("/" for a name under the root, "." for a bare name). Join skips empty
// elements and cleans the result.
std::string Clean(std::string_view path);
std::string Dir(std::string_view path);
std::string Join(std::string_view a, std::string_view b);

// Searches PATH for an executable regular file (not a directory, with
// execute permission for this process, links followed). The first match
// wins; a match through a relative entry ("" or "." included) is passed
// over, and refused when no absolute entry holds the program. A name with a
// "/" is tested as it is. Unset or empty PATH lists no directory.
ErrorOr<std::string> LookPath(std::string_view name);

}  // namespace brinkvale

#endif  // BRINKVALE_BASE_FILES_H_
