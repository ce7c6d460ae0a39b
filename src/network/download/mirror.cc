#include "network/download/mirror.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/console.h"
#include "base/files.h"
#include "base/printable.h"
#include "base/url.h"
#include "network/download/file.h"
#include "network/download/listing.h"
#include "network/download/tree_path.h"
#include "network/download/tree_temp.h"

namespace brinkvale::download {
namespace {

constexpr mode_t kFileMode = 0644;
// The walk's bounds, one budget for the whole tree: each far above a real
// release tree (the web server's source is 38 directories and 403 files,
// five directories deep, its largest page under 16 KiB; a page of some 20,000
// links takes about 2 MiB here), so that a server that loops (a link to "."
// served under every new name), invents directories, files or pages of
// endless distinct links ends with an error long before memory, the file
// system or the administrator's patience gives out. With the per-request
// time limit, the directory and file counts also bound the walk's time.
struct Budget {
  size_t max_depth;          // directory levels below the root
  size_t max_pending_bytes;  // links listed and not yet left behind
  size_t max_directories;    // listings, the root's included
  size_t max_listed_bytes;   // all listing pages together, as read
  size_t max_visited_bytes;  // the URL texts and paths of every directory entered
  size_t max_files;          // files fetched: a request and an inode each
};
constexpr Budget kBudget{
    .max_depth = 64,
    .max_pending_bytes = 16 * 1024 * 1024,
    .max_directories = 1024,
    .max_listed_bytes = 64 * 1024 * 1024,
    .max_visited_bytes = 16 * 1024 * 1024,
    // 250 times the web server's source and several times the largest
    // bundle a web front end ships (tens of thousands of files), while a
    // server's invented files stop long before a request each for hours or
    // the file system's inodes run out.
    .max_files = 100'000,
};

Error UnverifiedFile(const ExpectedTree& expected, const std::string& rel, std::string_view why) {
  return Error::OfKind(Error::Kind::kVerification, 0,
                       fmt::format("unable to verify {}/{}: {}", Printable(expected.Name), Printable(rel), why));
}

// One listed directory on the walk's current path and the next of its
// entries to handle.
struct Frame {
  url::URL dir;  // where the listing answered: its links resolve against it
  std::vector<directoryEntry> entries;
  size_t next = 0;
  size_t bytes = 0;  // held for the frame, as counted against max_pending_bytes
};

size_t FrameBytes(const DirectoryListing& listing) {
  size_t bytes = sizeof(Frame) + listing.url.String().size();
  for (const directoryEntry& entry : listing.entries) bytes += sizeof(directoryEntry) + entry.href.size();
  return bytes;
}

// Whether the manifest lists a file below the directory rel: one that lists
// none there holds nothing the walk could accept, so it is not even listed.
bool HoldsSignedFile(const Manifest& files, const std::string& rel) {
  const std::string prefix = rel + "/";
  auto below = files.lower_bound(prefix);
  return below != files.end() && below->first.starts_with(prefix);
}

size_t Levels(std::string_view rel) { return static_cast<size_t>(std::count(rel.begin(), rel.end(), '/')) + 1; }

}  // namespace

// Mirrors the tree below root into temp_dir: depth-first, each listing in its
// sorted order, a subdirectory completed before its parent's next entry.
// Links that relativeReleasePath refuses are skipped silently; the first
// error ends the walk and comes back unchanged. With expected, a file it
// holds that the walk never met fails once the walk is done.
//
// The walk always ends, and what it holds stays bounded: the stack is
// explicit, and it stays within kBudget (depth, links pending, directories
// listed, the bytes of all listings, the visited set, files fetched),
// failing past any of it. A directory is listed at most once: by its URL as
// asked and as answered, and by its path below the root as linked and as
// answered, each recorded before the listing is read, so a link under
// another text ("./?2/", "sub//", "sub///") or one redirected to a directory
// already listed is skipped like a refused link, as is ".." without its
// slash, which would be fetched as a file named like the directory. With
// expected, a directory the manifest lists no file below is neither listed
// nor entered, so the walk lists each directory the manifest implies at
// most once and no other. A file already fetched under another link
// ("a.txt?1", "./a.txt") is not fetched again.
//
// A listing that redirects is read as a browser reads it: its links resolve
// against the URL that answered, and a redirect to a directory already
// listed ends there. The root's answer is the root of the tree: relative
// paths are taken below it.
//
// Relative paths come from the server, so where they are printed (labels,
// error texts) they are shown escaped; on disk they keep their real bytes.
ErrorOr<void> downloadDirectory(const Context& ctx, const std::shared_ptr<http::Client>& client, const url::URL& root,
                                const std::string& temp_dir, const std::string& label,
                                const std::optional<ExpectedTree>& expected) {
  std::vector<Frame> stack;
  std::set<std::string> visited;        // the URL text of every directory listed, as asked and as answered
  std::set<std::string> entered;        // the rel of every directory listed
  std::set<std::string> fetched_files;  // the rel of every verified file fetched
  size_t pending = 0;                   // the bytes of every frame on the stack
  size_t listed = 0, listed_bytes = 0;  // listings read so far, and their pages' bytes
  size_t visited_bytes = 0;             // the text held in visited and entered
  size_t files = 0;                     // files fetched so far
  auto enter = [&](const url::URL& next, const std::string& rel) -> ErrorOr<void> {
    const std::string text = next.String();
    if (visited.contains(text)) return {};
    auto refuse = [&](std::string_view why) { return Fail(fmt::format("unable to list directory {}: {}", text, why)); };
    // Keeps key (and rel) in visited, within the budget for them.
    auto remember = [&](const std::string& key, size_t more) -> ErrorOr<void> {
      visited_bytes += key.size() + more;
      if (visited_bytes > kBudget.max_visited_bytes) {
        return refuse(fmt::format("more than {} bytes of directory URLs", kBudget.max_visited_bytes));
      }
      visited.insert(key);
      return {};
    };
    if (stack.size() > kBudget.max_depth) return refuse(fmt::format("more than {} levels deep", kBudget.max_depth));
    if (listed == kBudget.max_directories) {
      return refuse(fmt::format("more than {} directories", kBudget.max_directories));
    }
    if (ErrorOr<void> kept = remember(text, rel.size()); !kept) return kept;
    // Listed once under this path, whatever the listing turns out to be.
    entered.insert(rel);
    ErrorOr<DirectoryListing> listing = listDirectory(ctx, *client, next);
    if (!listing) return Fail(listing.error());
    ++listed;
    listed_bytes += listing->page_bytes;
    if (listed_bytes > kBudget.max_listed_bytes) {
      return refuse(fmt::format("more than {} bytes of listings", kBudget.max_listed_bytes));
    }
    if (listing->url != next) {
      const std::string answered = listing->url.String();
      if (visited.contains(answered)) return {};
      // The directory that answered is listed now, under its own path too
      // (the root's answer is the tree's root, which has none).
      std::optional<std::string> answered_rel;
      if (!stack.empty()) answered_rel = relativeReleasePath(stack.front().dir, listing->url);
      if (ErrorOr<void> kept = remember(answered, answered_rel ? answered_rel->size() : 0); !kept) return kept;
      if (answered_rel) entered.insert(*answered_rel);
    }
    const size_t bytes = FrameBytes(*listing);
    if (pending + bytes > kBudget.max_pending_bytes) {
      return refuse(fmt::format("more than {} bytes of links pending", kBudget.max_pending_bytes));
    }
    pending += bytes;
    stack.push_back({std::move(listing->url), std::move(listing->entries), 0, bytes});
    return {};
  };

  if (ErrorOr<void> entered_root = enter(root, ""); !entered_root) return entered_root;
  const url::URL tree_root = stack.empty() ? root : stack.front().dir;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.entries.size()) {
      pending -= frame.bytes;
      stack.pop_back();
      continue;
    }
    const directoryEntry entry = std::move(frame.entries[frame.next++]);
    url::URL resolved = resolveLink(frame.dir, entry.href);
    std::optional<std::string> rel = relativeReleasePath(tree_root, resolved);
    if (!rel || entered.contains(*rel)) continue;
    if (entry.directory && expected && !HoldsSignedFile(expected->Files, *rel)) continue;
    std::string path = Join(temp_dir, *rel);
    // The directories the entry needs, itself included when it is one.
    if (Levels(*rel) - (entry.directory ? 0 : 1) > kBudget.max_depth) {
      return Fail(fmt::format("unable to create directory {}{}: more than {} levels deep",
                              entry.directory ? "" : "for ", Printable(*rel), kBudget.max_depth));
    }

    if (entry.directory) {
      if (expected) {
        // Made when a verified file needs it.
      } else if (ErrorOr<void> made = MkdirAll(path, 0755); !made) {
        return Wrap(fmt::format("unable to create directory {}", Printable(*rel)), made.error());
      }
      if (ErrorOr<void> next = enter(resolved, *rel); !next) return next;
      continue;
    }
    // The temporary tree is new: a file in it came from this walk.
    if (ErrorOr<struct stat> there = Stat(path); there && S_ISREG(there->st_mode)) continue;
    std::optional<ExpectedFile> expected_file;
    if (expected) {
      auto listed = expected->Files.find(*rel);
      if (listed == expected->Files.end()) return Fail(UnverifiedFile(*expected, *rel, "not in the signed manifest"));
      expected_file =
          ExpectedFile{fmt::format("{}/{}", expected->Name, *rel), listed->second.Sha256, listed->second.Size};
      fetched_files.insert(*rel);
    }
    if (++files > kBudget.max_files) {
      return Fail(fmt::format("unable to download {}: more than {} files", Printable(*rel), kBudget.max_files));
    }
    if (ErrorOr<void> made = MkdirAll(Dir(path), 0755); !made) {
      return Wrap(fmt::format("unable to create directory for {}", Printable(*rel)), made.error());
    }
    DownloadFileOptions options;
    options.Client = client;
    options.URL = resolved.String();
    options.Destination = path;
    options.TempPattern = kTreeTempPattern;
    options.Label = fmt::format("{} {}", label, Printable(*rel));
    options.Mode = kFileMode;
    options.Expected = std::move(expected_file);
    if (ErrorOr<void> fetched = downloadFileWith(ctx, std::move(options), Durability::kDeferred); !fetched) {
      return Wrap(fmt::format("unable to download {}", Printable(*rel)), fetched.error());
    }
  }
  if (expected) {
    for (const auto& [rel, sha256] : expected->Files) {
      if (!fetched_files.contains(rel)) {
        return Fail(UnverifiedFile(*expected, rel, "in the signed manifest but not on the server"));
      }
    }
  }
  return {};
}

ErrorOr<void> DownloadDirectory(const Context& ctx, DownloadDirectoryOptions options) {
  if (options.URL.empty()) return Fail("directory URL is required");
  if (options.Destination.empty()) return Fail("destination path is required");
  ErrorOr<url::URL> root = url::Parse(options.URL);
  if (!root) return Wrap("invalid directory URL", root.error());
  if (!root->Path.ends_with('/')) root->Path += '/';

  const std::string mirror_label = labelOrDefault(options.Label);
  Stdout().Print("{} from {}\n", mirror_label, root->String());

  const std::string parent = Dir(options.Destination);
  if (ErrorOr<void> made = MkdirAll(parent, 0755); !made) {
    return Wrap("unable to create destination parent directory", made.error());
  }
  ErrorOr<std::string> temp_dir = CreateTempDir(parent, kTreeTempPattern);
  if (!temp_dir) return Wrap("unable to create temp download directory", temp_dir.error());
  ScopedRemoval remove_temp_dir(*temp_dir);

  if (ErrorOr<void> walked =
          downloadDirectory(ctx, ClientOrDefault(options.Client), *root, *temp_dir, mirror_label, options.Expected);
      !walked) {
    return walked;
  }

  // The tree is made durable once, not file by file: one flush before the
  // rename, and the parent directory's entry after it.
  const std::string install_error = fmt::format("unable to install downloaded directory to {}", options.Destination);
  if (ErrorOr<void> synced = SyncFileSystem(*temp_dir); !synced) return Wrap(install_error, synced.error());
  if (auto placed = RenameIntoPlace(*temp_dir, options.Destination, RenameRule::kNoReplace, Durability::kSynced);
      !placed) {
    return Wrap(install_error, std::move(placed.error().Error));
  }
  return {};
}

}  // namespace brinkvale::download
