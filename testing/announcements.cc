/*
 * Cuts the output at its newlines and keeps the lines that hold " from " and no carriage return; a
 * last line without a newline counts too.
 */
#include "testing/announcements.h"

namespace brinkvale::test {

std::vector<std::string> Announcements(std::string_view out) {
  std::vector<std::string> lines;
  for (size_t start = 0, end; start < out.size(); start = end + 1) {
    end = out.find('\n', start);
    if (end == std::string_view::npos) end = out.size();
    const std::string_view line = out.substr(start, end - start);
    if (line.find(" from ") != std::string_view::npos && line.find('\r') == std::string_view::npos) {
      lines.emplace_back(line);
    }
  }
  return lines;
}

}  // namespace brinkvale::test
