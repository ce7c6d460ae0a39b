// scripts/check-own-names on a tiny tree: a folder's lower-case function is
// reported where another folder calls it, and nowhere else.
#include <string>

#include <gtest/gtest.h>

#include "testing/subprocess.h"
#include "testing/temp_dir.h"
#include "testing/tree.h"

namespace brinkvale::test {
namespace {

ProcessResult CheckOwnNames(const std::string& root) {
  return RunProcess({BRINKVALE_SOURCE_DIR "/scripts/check-own-names", root});
}

TEST(CheckOwnNamesTest, ReportsOnlyCallsFromAnotherFolder) {
  TempDir tmp;
  WriteTree(tmp.path(), {
                            {"src/a/thing.h",
                             "namespace a {\n"
                             "void Shared(int n);\n"
                             "std::string ownHelper(const std::string& s);\n"
                             "}  // namespace a\n"},
                            // Its own folder and its test call it freely.
                            {"src/a/thing.cc", "#include \"a/thing.h\"\nvoid Shared(int n) { ownHelper(\"\"); }\n"},
                            {"src/a/thing_test.cc", "#include \"a/thing.h\"\nTEST(A, B) { a::ownHelper(\"x\"); }\n"},
                            // Another folder: the capitalised name is fine, the own one is not.
                            {"src/b/user.cc",
                             "#include \"a/thing.h\"\n"
                             "void Use() {\n"
                             "  a::Shared(1);\n"
                             "  a::ownHelper(\"y\");\n"
                             "}\n"},
                            // Its own function of the same name, the header not included.
                            {"testing/other.cc", "std::string ownHelper(const std::string& s) { return s; }\n"},
                        });

  ProcessResult r = CheckOwnNames(tmp.path());
  EXPECT_EQ(r.status, 1) << Diagnose(r);
  EXPECT_EQ(r.out, "src/b/user.cc:4: ownHelper is src/a's own (src/a/thing.h)\n");

  WriteText(tmp.path() + "/src/b/user.cc", "#include \"a/thing.h\"\nvoid Use() { a::Shared(1); }\n");
  r = CheckOwnNames(tmp.path());
  EXPECT_EQ(r.status, 0) << Diagnose(r);
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace brinkvale::test
