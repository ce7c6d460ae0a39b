#include "cmd/quote.h"

#include "base/printable.h"
#include "base/utf8.h"

namespace brinkvale::cmd {

std::string Quote(std::string_view text) { return '"' + EscapeQuoted(text, '"') + '"'; }

std::string QuoteChar(std::string_view character) { return '\'' + EscapeQuoted(character, '\'') + '\''; }

size_t CharacterCount(std::string_view text) {
  size_t count = 0;
  while (!text.empty()) {
    std::optional<utf8::Rune> rune = utf8::Decode(text);
    text.remove_prefix(rune ? rune->length : 1);
    ++count;
  }
  return count;
}

std::string BackQuote(std::string_view text) {
  if (text.find('`') == std::string_view::npos && EscapeQuoted(text, '`') == text) {
    return '`' + std::string(text) + '`';
  }
  return Quote(text);
}

}  // namespace brinkvale::cmd
