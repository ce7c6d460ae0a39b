/*
 * Reads the project's Markdown pages so that tests can hold them to account. One path collects the
 * sh blocks with the tests named in the mark above them, picks those of the running test and
 * splits them into commands; the other walks the prose outside fenced blocks for relative links
 * and heading anchors.
 */
#include "testing/docs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>
#include <utility>

#include "testing/lines.h"
#include "testing/tree.h"

namespace brinkvale::test {

namespace {

constexpr std::string_view kMark = "<!-- run by: ";
constexpr std::string_view kMarkEnd = " -->";

std::vector<std::string> Runners(std::string_view mark) {
  std::vector<std::string> runners;
  if (!mark.starts_with(kMark) || !mark.ends_with(kMarkEnd)) return runners;
  mark = mark.substr(kMark.size(), mark.size() - kMark.size() - kMarkEnd.size());
  while (!mark.empty()) {
    const size_t comma = mark.find(", ");
    // Without a comma find gives npos, and substr then takes the whole rest: "A.B, C.D" yields A.B
    // and then C.D.
    runners.emplace_back(mark.substr(0, comma));
    mark = comma == std::string_view::npos ? "" : mark.substr(comma + 2);
  }
  return runners;
}

// The lines of page outside its fenced blocks, each with its number from 1.
std::vector<std::pair<int, std::string>> ProseLines(const std::string& page) {
  std::vector<std::pair<int, std::string>> prose;
  bool fenced = false;
  int number = 0;
  for (const std::string& line : SplitLines(ReadText(std::string(BRINKVALE_SOURCE_DIR) + "/" + page))) {
    ++number;
    const size_t first = line.find_first_not_of(' ');
    if (first != std::string::npos && std::string_view(line).substr(first).starts_with("```")) {
      // Opening and closing fences both flip the flag, and neither line counts as prose.
      fenced = !fenced;
    } else if (!fenced) {
      prose.emplace_back(number, line);
    }
  }
  return prose;
}

}  // namespace

std::vector<std::string> DocPages() {
  std::vector<std::string> pages;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(BRINKVALE_SOURCE_DIR) + "/docs")) {
    if (entry.path().extension() == ".md") pages.push_back("docs/" + entry.path().filename().string());
  }
  // A directory iterator promises no order, so the names are sorted for a stable result.
  std::ranges::sort(pages);
  return pages;
}

std::vector<ShownBlock> ShownBlocks(const std::string& page) {
  std::istringstream in(ReadText(std::string(BRINKVALE_SOURCE_DIR) + "/" + page));
  std::vector<ShownBlock> blocks;
  std::string line, previous;
  // Points into blocks, which is sound because nothing is appended while a block is open.
  ShownBlock* open = nullptr;
  size_t indent = 0;
  for (int number = 1; std::getline(in, line); ++number) {
    const size_t first = line.find_first_not_of(' ');
    const std::string_view content = first == std::string::npos ? "" : std::string_view(line).substr(first);
    if (open != nullptr) {
      if (content.starts_with("```")) {
        open = nullptr;
      } else {
        // Removes at most the fence's own indent: below a fence indented by 3, a line with 5
        // spaces keeps 2, and a line with 1 loses just that.
        open->text += line.substr(std::min(indent, first == std::string::npos ? line.size() : first)) + "\n";
      }
    } else if (content == "```sh") {
      const size_t mark_at = previous.find_first_not_of(' ');
      // Only the line directly above the fence is looked at, so a blank line between mark and
      // block leaves the block without runners.
      blocks.push_back({number, Runners(mark_at == std::string::npos ? "" : previous.substr(mark_at)), ""});
      open = &blocks.back();
      indent = first;
    } else if (content.starts_with("```")) {
      // Another kind of block (output, a layout, YAML): skipped whole.
      while (std::getline(in, line) && ++number && line.find("```") == std::string::npos) {
      }
    }
    previous = line;
  }
  return blocks;
}

std::vector<std::string> ShownCommands(const std::string& page) {
  // This is null outside a running test, so the function has to be called from within one.
  const ::testing::TestInfo* running = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(running->test_suite_name()) + "." + running->name();
  std::vector<std::string> texts;
  for (const ShownBlock& block : ShownBlocks(page)) {
    if (std::ranges::find(block.runners, name) != block.runners.end()) texts.push_back(block.text);
  }
  EXPECT_FALSE(texts.empty()) << page << " marks no block as run by " << name;
  return texts;
}

std::vector<std::string> CommandsOf(const std::string& text) {
  std::vector<std::string> commands;
  bool continued = false;
  for (const std::string& bare : SplitLines(text)) {
    const std::string line = bare + "\n";
    if (continued) {
      commands.back() += line;
    } else {
      commands.push_back(line);
    }
    // A trailing backslash joins the next line to this command, with both newlines kept. The flag
    // starts false, so back() is never reached on an empty list.
    continued = line.ends_with("\\\n");
  }
  return commands;
}

std::vector<PageLink> RelativeLinks(const std::string& page) {
  std::vector<PageLink> links;
  for (const auto& [number, line] : ProseLines(page)) {
    for (size_t at = line.find("]("); at != std::string::npos; at = line.find("](", at + 2)) {
      const size_t end = line.find(')', at);
      if (end == std::string::npos) continue;
      std::string target = line.substr(at + 2, end - at - 2);
      const size_t colon = target.find(':');
      // A colon ahead of any slash or # marks a scheme, as in "mailto:x", and is skipped;
      // "a.md#b:c" has its # first and is kept.
      if (colon == std::string::npos || target.find_first_of("/#") < colon) links.push_back({number, target});
    }
  }
  return links;
}

std::string HeadingAnchor(std::string_view heading) {
  std::string anchor;
  for (const char c : heading) {
    // The cast is needed because isalnum is undefined for negative values. Bytes from 0x80 up are
    // kept, so UTF-8 letters survive, while other punctuation goes: "Set up (quick)" becomes
    // "set-up-quick".
    const auto byte = static_cast<unsigned char>(c);
    if (c == ' ') {
      anchor += '-';
    } else if (std::isalnum(byte) != 0 || c == '-' || c == '_' || byte >= 0x80) {
      anchor += static_cast<char>(std::tolower(byte));
    }
  }
  return anchor;
}

std::set<std::string> HeadingAnchors(const std::string& page) {
  std::set<std::string> anchors;
  for (const auto& [number, line] : ProseLines(page)) {
    if (!line.starts_with('#')) continue;
    const size_t text = line.find_first_not_of('#');
    // A space must follow the # signs, so "#tag" is no heading. Equal headings share one entry in
    // the set.
    if (text != std::string::npos && line[text] == ' ') anchors.insert(HeadingAnchor(line.substr(text + 1)));
  }
  return anchors;
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  EXPECT_NE(text.find(from), std::string::npos) << "no " << from << " in " << text;
  // The search resumes behind the inserted text, so replacing "a" by "aa" ends.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace brinkvale::test
