/*
 * Writes small directory trees and turns them back into sorted lines of text, so a test can
 * compare a whole tree with a list of strings. WriteTree creates files through WriteText, and
 * ReadTree builds its lines with ModeOf and ReadText. A failed WriteText fails the test, while
 * ModeOf and ReadText return a marker text that then shows up in the comparison.
 */
#include "testing/tree.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/files.h"

namespace brinkvale::test {

namespace fs = std::filesystem;

void WriteTree(const std::string& root, const std::vector<std::pair<std::string, std::string>>& entries) {
  for (const auto& [path, content] : entries) {
    fs::path full = fs::path(root) / path;
    if (path.ends_with('/')) {
      fs::create_directories(full);
      continue;
    }
    WriteText(full, content);
  }
}

std::string ModeOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  // The mask keeps the setuid, setgid and sticky bits too, so 04755 gives "4755".
  return fmt::format("{:o}", st.st_mode & 07777);
}

void WriteText(const std::string& path, const std::string& text, mode_t mode) {
  fs::path full(path);
  std::error_code ec;
  // The error is dropped here because the write below then fails and is reported.
  if (full.has_parent_path()) fs::create_directories(full.parent_path(), ec);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so the check after it also catches a write that fails late.
    out.close();
    if (!out) ADD_FAILURE() << "cannot write " << path;
  }
  // A new file gets 0666 less the umask, so the exact mode needs its own step: under umask 077 the
  // file starts as 0600 and chmod makes it 0644.
  if (::chmod(path.c_str(), mode) != 0) ADD_FAILURE() << "chmod " << path << ": " << std::strerror(errno);
}

std::string ReadText(const std::string& path) { return ReadFile(path).value_or("<unreadable>"); }

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // With ec, a missing dir ends the loop before its first turn instead of throwing.
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string Umasked(unsigned mode) {
  // Read, not set and put back: setting it would change it for every thread meanwhile.
  const std::string status = ReadText("/proc/self/status");
  const size_t at = status.find("\nUmask:\t");
  if (at == std::string::npos) {
    ADD_FAILURE() << "no Umask in /proc/self/status";
    return "unknown";
  }
  // The searched text is 8 characters long, so the four octal digits start at at + 8. "0022" turns
  // mode 0777 into "755".
  const unsigned mask = std::stoul(status.substr(at + 8, 4), nullptr, 8);
  return fmt::format("{:o}", mode & ~mask);
}

std::vector<std::string> ReadTree(const std::string& root) {
  // The path is kept beside its line as the sort key; sorting the lines alone would group them by
  // their leading d, f or l.
  std::vector<std::pair<std::string, std::string>> lines;  // path, line
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(entry.path(), root).string();
    std::string mode = ModeOf(entry.path().string());
    // Must come before is_directory, which follows links and would report a link to a directory as
    // "d".
    if (entry.is_symlink()) {
      lines.emplace_back(rel, fmt::format("l {} -> {}", rel, fs::read_symlink(entry.path()).string()));
    } else if (entry.is_directory()) {
      lines.emplace_back(rel, fmt::format("d {} {}", mode, rel));
    } else {
      lines.emplace_back(rel, fmt::format("f {} {}={}", mode, rel, ReadText(entry.path())));
    }
  }
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> sorted;
  for (auto& [path, line] : lines) sorted.push_back(std::move(line));
  return sorted;
}

}  // namespace brinkvale::test
