#include "testing/tree.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

namespace brinkvale::testing {

namespace fs = std::filesystem;

void WriteTree(const std::string& root, const std::vector<std::pair<std::string, std::string>>& entries) {
  for (const auto& [path, content] : entries) {
    fs::path full = fs::path(root) / path;
    if (path.ends_with('/')) {
      fs::create_directories(full);
      continue;
    }
    fs::create_directories(full.parent_path());
    std::ofstream out(full, std::ios::binary);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + full.string());
  }
}

std::string ModeOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  return fmt::format("{:o}", st.st_mode & 07777);
}

std::string Umasked(unsigned mode) {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return fmt::format("{:o}", mode & ~mask);
}

std::vector<std::string> ReadTree(const std::string& root) {
  std::vector<std::pair<std::string, std::string>> lines;  // path, line
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(entry.path(), root).string();
    std::string mode = ModeOf(entry.path().string());
    if (entry.is_symlink()) {
      lines.emplace_back(rel, fmt::format("l {} -> {}", rel, fs::read_symlink(entry.path()).string()));
    } else if (entry.is_directory()) {
      lines.emplace_back(rel, fmt::format("d {} {}", mode, rel));
    } else {
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream content;
      content << in.rdbuf();
      lines.emplace_back(rel, fmt::format("f {} {}={}", mode, rel, content.str()));
    }
  }
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> sorted;
  for (auto& [path, line] : lines) sorted.push_back(std::move(line));
  return sorted;
}

}  // namespace brinkvale::testing
