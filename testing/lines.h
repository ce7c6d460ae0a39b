// Text as lines, for tests that edit files line by line.
#ifndef BRINKVALE_TESTING_LINES_H_
#define BRINKVALE_TESTING_LINES_H_

#include <string>
#include <vector>

namespace brinkvale::test {

// The lines of text without their "\n"; the last may lack one.
inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// Each line followed by "\n".
inline std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace brinkvale::test

#endif  // BRINKVALE_TESTING_LINES_H_
