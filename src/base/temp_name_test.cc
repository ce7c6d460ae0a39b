#include "base/temp_name.h"

#include <initializer_list>

#include <gtest/gtest.h>

namespace brinkvale {
namespace {

// What a later run takes for a temporary an interrupted one left: exactly
// the names the pattern makes, never a name that only begins like them.
TEST(TempNameTest, TakesExactlyTheNamesThePatternMakes) {
  EXPECT_TRUE(IsTempName(TempName(".brinkvale-server-*"), ".brinkvale-server-*"));
  EXPECT_TRUE(IsTempName(TempName(".brinkvale-web-*.d"), ".brinkvale-web-*.d"));
  EXPECT_NE(TempName(".brinkvale-server-*"), TempName(".brinkvale-server-*"));
  struct Row {
    std::string_view name, pattern;
    bool made;
  };
  for (const Row& row : std::initializer_list<Row>{
           {".brinkvale-web-0123456789az", ".brinkvale-web-*", true},
           {"x-abcdefghijkl", "x-", true},                               // no "*": the random part is appended
           {".brinkvale-web-0123456789a", ".brinkvale-web-*", false},    // one short
           {".brinkvale-web-0123456789azz", ".brinkvale-web-*", false},  // one over
           {".brinkvale-web-0123456789AZ", ".brinkvale-web-*", false},   // upper case is never made
           {".brinkvale-web-notes.tar.gz", ".brinkvale-web-*", false},
           {".brinkvale-web-0123/56789az", ".brinkvale-web-*", false},
           {".brinkvale-nginx-build-0123456789az", ".brinkvale-web-*", false},
           {"brinkvale-web-0123456789az", ".brinkvale-web-*", false},
           {".brinkvale-web-0123456789az.d", ".brinkvale-web-*", false},
       }) {
    EXPECT_EQ(IsTempName(row.name, row.pattern), row.made) << row.name << " " << row.pattern;
  }
}

}  // namespace
}  // namespace brinkvale
