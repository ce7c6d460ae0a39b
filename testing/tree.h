// Writing and reading small directory trees in tests.
#ifndef BRINKVALE_TESTING_TREE_H_
#define BRINKVALE_TESTING_TREE_H_

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace brinkvale::test {

// Creates each entry below root: a path ending in "/" is a directory, any
// other a file (0644) with the given content; missing parents are made.
void WriteTree(const std::string& root, const std::vector<std::pair<std::string, std::string>>& entries);

// Every entry below root (root itself excluded), sorted by path, one line
// each: "d 755 css" for a directory, "f 644 css/site.css=<content>" for a
// file, "l a -> b" for a symbolic link. Permission bits in octal.
std::vector<std::string> ReadTree(const std::string& root);

// The permission bits of path in octal ("700"), or "missing".
std::string ModeOf(const std::string& path);

// Writes text to path with exactly the given permission bits, making missing
// parent directories; a failure fails the test.
void WriteText(const std::string& path, const std::string& text, mode_t mode = 0644);

// The content of path, or "<unreadable>".
std::string ReadText(const std::string& path);

// The names in dir, sorted; none when dir is missing.
std::vector<std::string> Names(const std::string& dir);

// mode less the process's umask, in octal: what mkdir(path, mode) gives.
std::string Umasked(unsigned mode);

}  // namespace brinkvale::test

#endif  // BRINKVALE_TESTING_TREE_H_
