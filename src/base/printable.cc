#include "base/printable.h"

#include <cstdint>

#include <fmt/format.h>

namespace brinkvale {
namespace {

// The code point of one valid multi-byte UTF-8 sequence.
char32_t CodePoint(std::string_view sequence) {
  char32_t point = static_cast<unsigned char>(sequence[0]) & (0x7f >> sequence.size());
  for (size_t i = 1; i < sequence.size(); ++i) {
    point = (point << 6) | (static_cast<unsigned char>(sequence[i]) & 0x3f);
  }
  return point;
}

// Control and formatting characters that a terminal may act on or hide:
// C1 controls, zero-width and direction marks (the Arabic letter mark too),
// line and paragraph separators, the byte-order mark.
bool Invisible(char32_t point) {
  return (point >= 0x80 && point <= 0x9f) || point == 0x061c ||
         (point >= 0x200b && point <= 0x200f) ||
         (point >= 0x2028 && point <= 0x202e) || (point >= 0x2066 && point <= 0x2069) ||
         point == 0xfeff;
}

// Bytes with a one-letter escape, and their letters.
constexpr std::string_view kEscaped = "\a\b\f\n\r\t\v\\";
constexpr std::string_view kEscapeLetters = "abfnrtv\\";

// quote is '\0' for bare text, where the backslash stays as it is.
std::string Escape(std::string_view text, char quote) {
  std::string out;
  while (!text.empty()) {
    unsigned char c = static_cast<unsigned char>(text[0]);
    size_t length = Utf8SequenceLength(text);
    if (length > 1 && Invisible(CodePoint(text.substr(0, length)))) {
      out += fmt::format("\\u{:04x}", static_cast<uint32_t>(CodePoint(text.substr(0, length))));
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

size_t Utf8SequenceLength(std::string_view text) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  size_t length = lead < 0x80             ? 1
                  : (lead & 0xe0) == 0xc0 ? 2
                  : (lead & 0xf0) == 0xe0 ? 3
                  : (lead & 0xf8) == 0xf0 ? 4
                                          : 0;
  if (length == 0 || length > text.size() || (length == 2 && lead < 0xc2) || lead > 0xf4) {
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return 0;
  }
  if (length == 3 && lead == 0xe0 && byte(1) < 0xa0) return 0;   // overlong
  if (length == 3 && lead == 0xed && byte(1) >= 0xa0) return 0;  // surrogate
  if (length == 4 && lead == 0xf0 && byte(1) < 0x90) return 0;   // overlong
  if (length == 4 && lead == 0xf4 && byte(1) >= 0x90) return 0;  // beyond U+10FFFF
  return length;
}

std::string Printable(std::string_view text) { return Escape(text, '\0'); }

std::string EscapeQuoted(std::string_view text, char quote) { return Escape(text, quote); }

}  // namespace brinkvale
