/*
 * Maps a URL to its path below a root by comparing the still-encoded paths first, then decoding
 * and cleaning the remainder.
 */
#include "network/download/tree_path.h"

#include "base/files.h"

namespace brinkvale::download {

std::optional<std::string> relativeReleasePath(const url::URL& root, const url::URL& target) {
  if (root.Scheme != target.Scheme || root.Host != target.Host) return std::nullopt;
  std::string root_path = root.Path;
  // Without the slash, root "/web" would also match "/webx/y".
  if (!root_path.ends_with('/')) root_path += '/';
  const std::string& target_path = target.Path;
  if (!target_path.starts_with(root_path) || target_path == root_path) return std::nullopt;

  // Decoding must precede Clean, so that "%2E%2E" counts as ".." and cannot climb out unnoticed.
  ErrorOr<std::string> rel = url::PathUnescape(std::string_view(target_path).substr(root_path.size()));
  if (!rel) return std::nullopt;
  // A NUL would cut the path short where the file system reads it.
  if (rel->find('\0') != std::string::npos) return std::nullopt;
  if (rel->ends_with('/')) rel->pop_back();
  if (rel->empty() || rel->starts_with('/')) return std::nullopt;
  std::string cleaned = Clean(*rel);
  if (cleaned == "." || cleaned == ".." || cleaned.starts_with("../")) return std::nullopt;
  return cleaned;
}

}  // namespace brinkvale::download
