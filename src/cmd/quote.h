// Quoting for user-supplied words in error lines, so that control
// characters and broken UTF-8 never reach the terminal raw.
#ifndef BRINKVALE_CMD_QUOTE_H_
#define BRINKVALE_CMD_QUOTE_H_

#include <string>
#include <string_view>

namespace brinkvale::cmd {

// Double-quoted, with \" \\ and C escapes; printable UTF-8 stays as it is,
// other bytes become \xNN.
std::string Quote(std::string_view text);
// One character in single quotes, escaped the same way ('\'' for a quote).
std::string QuoteChar(std::string_view character);
// Between backquotes when the text has no backquote or unprintable byte;
// otherwise Quote().
std::string BackQuote(std::string_view text);

}  // namespace brinkvale::cmd

#endif  // BRINKVALE_CMD_QUOTE_H_
