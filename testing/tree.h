// Writing and reading small directory trees in tests.
#ifndef BRINKVALE_TESTING_TREE_H_
#define BRINKVALE_TESTING_TREE_H_

#include <string>
#include <utility>
#include <vector>

namespace brinkvale::testing {

// Creates each entry below root: a path ending in "/" is a directory, any
// other a file with the given content; missing parents are made.
void WriteTree(const std::string& root, const std::vector<std::pair<std::string, std::string>>& entries);

// Every entry below root (root itself excluded), sorted by path, one line
// each: "d 755 css" for a directory, "f 644 css/site.css=<content>" for a
// file, "l a -> b" for a symbolic link. Permission bits in octal.
std::vector<std::string> ReadTree(const std::string& root);

// The permission bits of path in octal ("700"), or "missing".
std::string ModeOf(const std::string& path);

// mode less the process's umask, in octal: what mkdir(path, mode) gives.
std::string Umasked(unsigned mode);

}  // namespace brinkvale::testing

#endif  // BRINKVALE_TESTING_TREE_H_
