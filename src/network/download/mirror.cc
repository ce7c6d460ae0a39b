#include "network/download/mirror.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "base/console.h"
#include "base/files.h"
#include "base/printable.h"
#include "base/url.h"
#include "network/download/file.h"
#include "network/download/listing.h"

namespace brinkvale::download {
namespace {

constexpr char kTempPattern[] = ".brinkvale-web-*";
constexpr mode_t kFileMode = 0644;

// A listed link as a reference: parsed when it parses, else its whole text
// taken as a path.
url::URL Reference(const std::string& href) {
  ErrorOr<url::URL> parsed = url::Parse(href);
  return parsed ? *std::move(parsed) : url::LiteralPath(href);
}

Error UnverifiedFile(const ExpectedTree& expected, const std::string& rel, std::string_view why) {
  return Error::OfKind(Error::Kind::kVerification, 0,
                       fmt::format("unable to verify {}/{}: {}", Printable(expected.name), Printable(rel), why));
}

// One listed directory on the walk's current path and the next of its
// entries to handle.
struct Frame {
  url::URL dir;
  std::vector<directoryEntry> entries;
  size_t next = 0;
};

// Mirrors the tree below dir into temp_dir: depth-first, each listing in its
// sorted order, a subdirectory completed before its parent's next entry.
// Links that relativeReleasePath refuses are skipped silently; the first
// error ends the walk and comes back unchanged.
//
// The walk always ends: the stack is explicit, so a server that invents a
// new subdirectory on every page cannot exhaust the call stack (the walk
// stops when the file system refuses the path). A link that lands on a
// directory the walk has already entered, under any URL text ("./?2/",
// "/root/sub//", or ".." without its slash, which would be fetched as a
// file named like the directory), is skipped like a refused link: it would
// only list or fetch the same local directory again.
//
// Relative paths come from the server, so where they are printed (labels,
// error texts) they are shown escaped; on disk they keep their real bytes.
ErrorOr<void> downloadDirectory(const Context& ctx, const std::shared_ptr<http::Client>& client, const url::URL& root,
                                const url::URL& dir, const std::string& temp_dir, const std::string& label,
                                std::set<std::string>& visited, const std::optional<ExpectedTree>& expected,
                                std::set<std::string>& fetched_files) {
  std::vector<Frame> stack;
  std::set<std::string> entered;  // the rel of every directory listed
  auto enter = [&](const url::URL& next, const std::string& rel) -> ErrorOr<void> {
    if (!visited.insert(next.String()).second) return {};
    ErrorOr<std::vector<directoryEntry>> entries = listDirectory(ctx, *client, next);
    if (!entries) return Fail(entries.error());
    stack.push_back({next, *std::move(entries)});
    entered.insert(rel);
    return {};
  };

  if (ErrorOr<void> entered_root = enter(dir, ""); !entered_root) return entered_root;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.entries.size()) {
      stack.pop_back();
      continue;
    }
    const directoryEntry entry = std::move(frame.entries[frame.next++]);
    url::URL resolved = frame.dir.ResolveReference(Reference(entry.href));
    std::optional<std::string> rel = relativeReleasePath(root, resolved);
    if (!rel || entered.contains(*rel)) continue;
    std::string path = Join(temp_dir, *rel);

    if (entry.directory) {
      if (expected) {
        // Made when a verified file needs it.
      } else if (ErrorOr<void> made = MkdirAll(path, 0755); !made) {
        return Wrap(fmt::format("unable to create directory {}", Printable(*rel)), made.error());
      }
      if (ErrorOr<void> next = enter(resolved, *rel); !next) return next;
      continue;
    }
    std::optional<ExpectedFile> expected_file;
    if (expected) {
      auto listed = expected->files.find(*rel);
      if (listed == expected->files.end()) return Fail(UnverifiedFile(*expected, *rel, "not in the signed manifest"));
      expected_file = ExpectedFile{fmt::format("{}/{}", expected->name, *rel), listed->second};
      fetched_files.insert(*rel);
    }
    if (ErrorOr<void> made = MkdirAll(Dir(path), 0755); !made) {
      return Wrap(fmt::format("unable to create directory for {}", Printable(*rel)), made.error());
    }
    DownloadFileOptions options;
    options.Client = client;
    options.URL = resolved.String();
    options.Destination = path;
    options.TempPattern = kTempPattern;
    options.Label = fmt::format("{} {}", label, Printable(*rel));
    options.Mode = kFileMode;
    options.Expected = std::move(expected_file);
    if (ErrorOr<void> fetched = downloadFile(ctx, std::move(options), Durability::kDeferred); !fetched) {
      return Wrap(fmt::format("unable to download {}", Printable(*rel)), fetched.error());
    }
  }
  return {};
}

// Flushes everything on the file system that holds path.
ErrorOr<void> SyncFileSystem(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return Fail(Error::System(errno, "open", path));
  if (::syncfs(fd.get()) != 0) return Fail(Error::System(errno, "syncfs", path));
  return {};
}

// Renames from onto to, refusing any existing entry at to (plain rename(2)
// would replace an empty directory).
ErrorOr<void> RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // A file system without the flag: test first, then rename.
    struct stat st;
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

}  // namespace

ErrorOr<void> DownloadDirectory(const Context& ctx, DownloadDirectoryOptions options) {
  if (options.URL.empty()) return Fail("directory URL is required");
  if (options.Destination.empty()) return Fail("destination path is required");
  ErrorOr<url::URL> root = url::Parse(options.URL);
  if (!root) return Wrap("invalid directory URL", root.error());
  if (!root->path.ends_with('/')) root->path += '/';

  const std::string mirror_label = label(options.Label);
  Stdout().Print("{} from {}\n", mirror_label, root->String());

  const std::string parent = Dir(options.Destination);
  if (ErrorOr<void> made = MkdirAll(parent, 0755); !made) {
    return Wrap("unable to create destination parent directory", made.error());
  }
  ErrorOr<std::string> temp_dir = CreateTempDir(parent, kTempPattern);
  if (!temp_dir) return Wrap("unable to create temp download directory", temp_dir.error());
  ScopedRemoval remove_temp_dir(*temp_dir);

  std::set<std::string> visited;
  std::set<std::string> fetched_files;
  if (ErrorOr<void> walked = downloadDirectory(ctx, client(options.Client), *root, *root, *temp_dir, mirror_label,
                                               visited, options.Expected, fetched_files);
      !walked) {
    return walked;
  }
  if (options.Expected) {
    for (const auto& [rel, sha256] : options.Expected->files) {
      if (!fetched_files.contains(rel)) {
        return Fail(UnverifiedFile(*options.Expected, rel, "in the signed manifest but not on the server"));
      }
    }
  }

  // The tree is made durable once, not file by file: one flush before the
  // rename, and the parent directory's entry after it.
  const std::string install_error = fmt::format("unable to install downloaded directory to {}", options.Destination);
  if (ErrorOr<void> synced = SyncFileSystem(*temp_dir); !synced) return Wrap(install_error, synced.error());
  if (ErrorOr<void> renamed = RenameNoReplace(*temp_dir, options.Destination); !renamed) {
    return Wrap(install_error, renamed.error());
  }
  if (ErrorOr<void> synced = SyncDirectory(parent); !synced) {
    // A reported failure leaves nothing new in place: take the tree back,
    // for the removal above, so the next run does not find it installed.
    if (::rename(options.Destination.c_str(), temp_dir->c_str()) != 0) (void)RemoveAll(options.Destination);
    return Wrap(install_error, synced.error());
  }
  return {};
}

}  // namespace brinkvale::download
