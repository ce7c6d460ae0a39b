#include "base/printable.h"

#include <cstdint>

#include <fmt/format.h>

#include "base/utf8.h"

namespace brinkvale {
namespace {

// Control and formatting characters that a terminal may act on or hide:
// C1 controls, zero-width and direction marks (the Arabic letter mark too),
// line and paragraph separators, the byte-order mark.
bool Invisible(char32_t point) {
  return (point >= 0x80 && point <= 0x9f) || point == 0x061c || (point >= 0x200b && point <= 0x200f) ||
         (point >= 0x2028 && point <= 0x202e) || (point >= 0x2066 && point <= 0x2069) || point == 0xfeff;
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
    const size_t length = rune ? rune->length : 0;
    if (length > 1 && Invisible(rune->code_point)) {
      out += fmt::format("\\u{:04x}", static_cast<uint32_t>(rune->code_point));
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
