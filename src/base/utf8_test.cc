/*
 * Checks the decoder on both sides of its limits and the character count on text that mixes valid
 * sequences with stray bytes. Both tests are tables of byte strings with the expected result.
 */
#include "base/utf8.h"

#include <string>

#include <gtest/gtest.h>

namespace brinkvale::utf8 {
namespace {

TEST(Utf8Test, DecodesOnlyWholeShortestFormSequences) {
  // A literal in the table is split where a letter that is also a hexadecimal digit follows an
  // escape: "\xbfa" would be read as one escape.
  struct Case {
    std::string name;
    // A std::string carries its length, so the NUL row really holds two bytes.
    std::string text;
    std::optional<char32_t> code_point;  // nullopt: not a character
    size_t length = 0;
  } cases[] = {
      {"ASCII, rest ignored", "ab", U'a', 1},
      {"NUL", std::string("\0x", 2), U'\0', 1},
      {"DEL", "\x7f", 0x7f, 1},
      {"smallest two-byte", "\xc2\x80", 0x80, 2},
      {"two-byte", "\xc3\xa9z", 0xe9, 2},
      {"largest two-byte", "\xdf\xbf", 0x7ff, 2},
      {"smallest three-byte", "\xe0\xa0\x80", 0x800, 3},
      {"before the surrogates", "\xed\x9f\xbf", 0xd7ff, 3},
      {"after the surrogates", "\xee\x80\x80", 0xe000, 3},
      {"byte-order mark", "\xef\xbb\xbf", 0xfeff, 3},
      {"smallest four-byte", "\xf0\x90\x80\x80", 0x10000, 4},
      {"largest code point", "\xf4\x8f\xbf\xbf", 0x10ffff, 4},

      {"empty", "", std::nullopt},
      {"continuation byte alone", "\x80", std::nullopt},
      {"last continuation byte alone",
       "\xbf"
       "a",
       std::nullopt},
      {"lead 0xc0 (overlong NUL)", "\xc0\x80", std::nullopt},
      {"lead 0xc1 (overlong DEL)", "\xc1\xbf", std::nullopt},
      {"overlong three-byte", "\xe0\x9f\xbf", std::nullopt},
      {"overlong four-byte", "\xf0\x8f\xbf\xbf", std::nullopt},
      {"first surrogate", "\xed\xa0\x80", std::nullopt},
      {"last surrogate", "\xed\xbf\xbf", std::nullopt},
      {"above U+10FFFF", "\xf4\x90\x80\x80", std::nullopt},
      {"lead 0xf5", "\xf5\x80\x80\x80", std::nullopt},
      {"lead 0xf8", "\xf8\x88\x80\x80\x80", std::nullopt},
      {"lead 0xff", "\xff", std::nullopt},
      {"two-byte cut short", "\xc3", std::nullopt},
      {"three-byte cut short", "\xe2\x82", std::nullopt},
      {"four-byte cut short", "\xf0\x9f\x98", std::nullopt},
      {"ASCII where a continuation belongs",
       "\xc3"
       "a",
       std::nullopt},
      {"lead where a continuation belongs", "\xe2\xc3\xa9", std::nullopt},
  };
  // Limits come in pairs: 0xd7ff and 0xe000 decode, while the surrogates between them do not;
  // 0x10ffff decodes, but the next code point, "\xf4\x90\x80\x80", is refused.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Rune> rune = Decode(c.text);
    ASSERT_EQ(rune.has_value(), c.code_point.has_value());
    // For a refused row the matching absence is the whole check, and there is no value to read
    // below.
    if (!rune) continue;
    EXPECT_EQ(static_cast<uint32_t>(rune->CodePoint), static_cast<uint32_t>(*c.code_point));
    EXPECT_EQ(rune->Length, c.length);
  }
}

// Padding counts escape bytes as characters and a broken sequence byte by byte.
TEST(Utf8Test, CharacterCountCountsSequencesAndStrayBytes) {
  // The escape row counts four for "\x1b[1m", one for "A" and four for "\x1b[0m", nine in all.
  // "a\xe6\x97" gives three: the cut sequence fails at its lead, and then its continuation byte
  // fails alone.
  const struct {
    std::string text;
    size_t count;
  } kCases[] = {
      {"", 0},
      {"Server", 6},
      {"\xc3\xa9t\xc3\xa9", 3},         // été
      {"\xe6\x97\xa5\xe6\x9c\xac", 2},  // 日本: wide, one each
      {"\x1b[1mA\x1b[0m", 9},
      {"a\xe6\x97", 3},  // cut short: each byte on its own
      {"\xc0\xaf\xff", 3},
  };
  for (const auto& c : kCases) EXPECT_EQ(CharacterCount(c.text), c.count) << c.text;
}

}  // namespace
}  // namespace brinkvale::utf8
