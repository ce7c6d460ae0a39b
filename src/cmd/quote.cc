/*
 * Wraps text in quotes for messages, with EscapeQuoted escaping it for the chosen mark.
 */
#include "cmd/quote.h"

#include "base/printable.h"

namespace brinkvale::cmd {

std::string Quote(std::string_view text) { return '"' + EscapeQuoted(text, '"') + '"'; }

std::string QuoteChar(std::string_view character) { return '\'' + EscapeQuoted(character, '\'') + '\''; }

std::string BackQuote(std::string_view text) {
  // Backquotes are used only when escaping would change nothing.
  if (text.find('`') == std::string_view::npos && EscapeQuoted(text, '`') == text) {
    return '`' + std::string(text) + '`';
  }
  return Quote(text);
}

}  // namespace brinkvale::cmd
