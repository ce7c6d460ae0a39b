// The commands the project's pages (docs/*.md) show, read as written there so
// that the tests run them. Each block of commands a page shows ("```sh") says
// on the line before it which tests run it:
//
//   <!-- run by: Suite.Name, Other.Name -->
//
// A test reads its blocks with ShownCommands; DocsTest checks that every
// block names tests that exist, so a block nobody runs fails the fast tier.
// A block whose commands a tier of scripts/test runs itself (the release
// build, scripts/setup) names "scripts/test", and DocsTest checks that it
// runs them.
#ifndef BRINKVALE_TESTING_DOCS_H_
#define BRINKVALE_TESTING_DOCS_H_

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace brinkvale::test {

struct ShownBlock {
  int line;                          // of the opening fence, from 1
  std::vector<std::string> runners;  // the tests its mark names
  std::string text;                  // the lines inside the fences, each ending in "\n", indentation removed
};

// The source tree's pages that ShownBlocks reads: docs/*.md, sorted.
std::vector<std::string> DocPages();

// Every "```sh" block of page (a path below the source tree, such as
// "docs/releasing.md"), in order.
std::vector<ShownBlock> ShownBlocks(const std::string& page);

// The text of the blocks of page whose mark names the test now running, in
// order; fails the test (an empty list) when there is none.
std::vector<std::string> ShownCommands(const std::string& page);

// The commands of a block's text, as written, one per line but for a line
// that ends in "\", which goes on with the next; each ends in "\n".
std::vector<std::string> CommandsOf(const std::string& text);

// A link of a page to a file of the source tree or a section of one:
// "[text](target)" with a target that names no scheme.
struct PageLink {
  int line;            // where the target is written, from 1
  std::string target;  // as written: "releasing.md#the-release-key", "#layout"
};

// The relative links of page (a path below the source tree, such as
// "README.md"), outside its fenced blocks, in order.
std::vector<PageLink> RelativeLinks(const std::string& page);

// The fragment that links to a heading, by GitHub's rule: its text in lower
// case, each space a "-", every character but a letter, a digit, "-" and "_"
// dropped ("What testing/ holds": "what-testing-holds").
std::string HeadingAnchor(std::string_view heading);

// The anchors of page's headings (HeadingAnchor), outside its fenced blocks.
std::set<std::string> HeadingAnchors(const std::string& page);

// text with every occurrence of from replaced by to; fails the test when
// from does not occur.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to);

}  // namespace brinkvale::test

#endif  // BRINKVALE_TESTING_DOCS_H_
