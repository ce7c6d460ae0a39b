#include "base/printable.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "base/utf8.h"

namespace brinkvale {
namespace {

struct Range {
  char32_t first, last;
};

// Characters that a terminal may act on or that show as nothing: the C1
// controls, the line and paragraph separators, every format character
// (general category Cf: soft hyphen, zero-width and direction marks, word
// joiner, the tag block, ...) and every other default-ignorable code point
// (fillers, variation selectors, invisible vowels). Sorted, for a binary
// search; as of Unicode 15.1.
constexpr Range kInvisible[] = {
    {0x0080, 0x009f},   {0x00ad, 0x00ad},   {0x034f, 0x034f},   {0x0600, 0x0605},   {0x061c, 0x061c},
    {0x06dd, 0x06dd},   {0x070f, 0x070f},   {0x0890, 0x0891},   {0x08e2, 0x08e2},   {0x115f, 0x1160},
    {0x17b4, 0x17b5},   {0x180b, 0x180f},   {0x200b, 0x200f},   {0x2028, 0x202e},   {0x2060, 0x206f},
    {0x3164, 0x3164},   {0xfe00, 0xfe0f},   {0xfeff, 0xfeff},   {0xffa0, 0xffa0},   {0xfff0, 0xfffb},
    {0x110bd, 0x110bd}, {0x110cd, 0x110cd}, {0x13430, 0x1343f}, {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a},
    {0xe0000, 0xe0fff},
};

bool Invisible(char32_t point) {
  const Range* it = std::upper_bound(std::begin(kInvisible), std::end(kInvisible), point,
                                     [](char32_t p, const Range& range) { return p < range.first; });
  return it != std::begin(kInvisible) && point <= (it - 1)->last;
}

// Bytes with a one-letter escape, and their letters.
constexpr std::string_view kEscaped = "\a\b\f\n\r\t\v\\";
constexpr std::string_view kEscapeLetters = "abfnrtv\\";

// quote is '\0' for bare text, where the backslash stays as it is.
std::string Escape(std::string_view text, char quote) {
  std::string out;
  while (!text.empty()) {
    unsigned char c = static_cast<unsigned char>(text[0]);
    std::optional<utf8::Rune> rune = utf8::Decode(text);
    const size_t length = rune ? rune->Length : 0;
    if (length > 1 && Invisible(rune->CodePoint)) {
      const auto point = static_cast<uint32_t>(rune->CodePoint);
      out += point > 0xffff ? fmt::format("\\U{:08x}", point) : fmt::format("\\u{:04x}", point);
      text.remove_prefix(length);
      continue;
    }
    if (length > 1) {
      out.append(text.substr(0, length));
      text.remove_prefix(length);
      continue;
    }
    text.remove_prefix(1);
    if (c == '\\' && quote == '\0') {
      out += '\\';
      continue;
    }
    if (size_t i = kEscaped.find(static_cast<char>(c)); i != std::string_view::npos) {
      out += '\\';
      out += kEscapeLetters[i];
      continue;
    }
    if (quote != '\0' && c == static_cast<unsigned char>(quote)) {
      out += '\\';
      out += quote;
    } else if (length == 1 && c >= 0x20 && c != 0x7f) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("\\x{:02x}", c);
    }
  }
  return out;
}

}  // namespace

std::string Printable(std::string_view text) { return Escape(text, '\0'); }

std::string EscapeQuoted(std::string_view text, char quote) { return Escape(text, quote); }

}  // namespace brinkvale
