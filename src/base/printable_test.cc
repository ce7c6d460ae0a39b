/*
 * Compares Printable with a table of exact expected outputs, then checks one quoted word through
 * EscapeQuoted. Inputs are spelled as raw UTF-8 bytes, so that invisible characters can be seen in
 * the source. The last row guards the other direction: characters beside the escaped ranges, such
 * as U+2010 right after U+200F, must come out unchanged.
 */
#include "base/printable.h"

#include <gtest/gtest.h>

namespace brinkvale {
namespace {

TEST(PrintableTest, EscapesWhatATerminalActsOnOrHides) {
  const struct {
    const char* name;
    // Not char pointers, because the C0 case ends in a NUL that its explicit length of 10 keeps.
    // Some literals are split because a hex escape takes in every hex digit that follows it.
    std::string text, want;
  } cases[] = {
      {"plain text and backslash", "a b\\c.txt \xc3\xa9\xe4\xb8\x96", "a b\\c.txt \xc3\xa9\xe4\xb8\x96"},
      {"C0 controls and DEL", std::string("\x1b[2J\n\t\a\x01\x7f\0", 10), "\\x1b[2J\\n\\t\\a\\x01\\x7f\\x00"},
      {"not UTF-8", "\xff\xc3(", "\\xff\\xc3("},
      {"C1 control",
       "\xc2\x9b"
       "31m",
       "\\u009b31m"},
      // Format characters (Cf), one of each run.
      {"soft hyphen",
       "a\xc2\xad"
       "b",
       "a\\u00adb"},
      {"Arabic number sign", "\xd8\x80", "\\u0600"},
      {"Mongolian vowel separator", "\xe1\xa0\x8e", "\\u180e"},
      {"zero-width space and joiner", "\xe2\x80\x8b\xe2\x80\x8d", "\\u200b\\u200d"},
      {"right-to-left override", "\xe2\x80\xae", "\\u202e"},
      {"word joiner and invisible plus", "\xe2\x81\xa0\xe2\x81\xa4", "\\u2060\\u2064"},
      {"isolates", "\xe2\x81\xa6\xe2\x81\xa9", "\\u2066\\u2069"},
      {"byte-order mark", "\xef\xbb\xbf", "\\ufeff"},
      {"interlinear annotation", "\xef\xbf\xb9\xef\xbf\xbb", "\\ufff9\\ufffb"},
      {"shorthand format control", "\xf0\x9b\xb2\xa0", "\\U0001bca0"},
      {"musical symbol begin beam", "\xf0\x9d\x85\xb3", "\\U0001d173"},
      {"tag block", "\xf3\xa0\x80\x81\xf3\xa0\x81\x81\xf3\xa0\x81\xbf", "\\U000e0001\\U000e0041\\U000e007f"},
      // Other characters that show as nothing.
      {"separators", "\xe2\x80\xa8\xe2\x80\xa9", "\\u2028\\u2029"},
      {"combining grapheme joiner", "\xcd\x8f", "\\u034f"},
      {"Hangul fillers", "\xe1\x85\x9f\xe1\x85\xa0\xe3\x85\xa4\xef\xbe\xa0", "\\u115f\\u1160\\u3164\\uffa0"},
      {"Khmer invisible vowel", "\xe1\x9e\xb4", "\\u17b4"},
      {"Mongolian variation selectors", "\xe1\xa0\x8b\xe1\xa0\x8f", "\\u180b\\u180f"},
      {"variation selectors", "\xef\xb8\x80\xef\xb8\x8f\xf3\xa0\x84\x80", "\\ufe00\\ufe0f\\U000e0100"},
      // Neighbours that stay as they are.
      {"visible neighbours", "\xc2\xa0\xc2\xae\xe2\x80\x90\xe2\x81\x9f\xef\xbf\xbc\xf0\x9f\x98\x80",
       "\xc2\xa0\xc2\xae\xe2\x80\x90\xe2\x81\x9f\xef\xbf\xbc\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Printable(c.text), c.want) << c.name;
  }
  // The soft hyphen's escape brings its own backslash, which must not be doubled like the one from
  // the input.
  EXPECT_EQ(EscapeQuoted("say \"\\\xc2\xad\"", '"'), "say \\\"\\\\\\u00ad\\\"");
}

}  // namespace
}  // namespace brinkvale
