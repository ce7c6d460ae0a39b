// The terminal styling every command prints with: ANSI select graphic
// rendition around the text, reset after it, always emitted (whether or not
// the output is a terminal).
#ifndef BRINKVALE_CMD_STYLE_H_
#define BRINKVALE_CMD_STYLE_H_

#include <string>
#include <string_view>

namespace brinkvale::cmd {

// Each returns the text between its rendition's start and the reset "\033[0m".
std::string bold(std::string_view text);  // "\033[1m"
std::string dim(std::string_view text);   // "\033[2m"
std::string red(std::string_view text);   // "\033[31m": a failed check's label
std::string cyan(std::string_view text);  // "\033[36m"

}  // namespace brinkvale::cmd

#endif  // BRINKVALE_CMD_STYLE_H_
