// The terminal styling every command prints with: ANSI select graphic
// rendition around the text, reset after it, always emitted (whether or not
// the output is a terminal).
#ifndef BRINKVALE_CMD_STYLE_H_
#define BRINKVALE_CMD_STYLE_H_

#include <string>
#include <string_view>

namespace brinkvale::cmd {

// The text between the rendition's start and the reset "\033[0m": bold
// "\033[1m", dim "\033[2m", red "\033[31m", cyan "\033[36m".
std::string bold(std::string_view text);
std::string dim(std::string_view text);
std::string red(std::string_view text);
std::string cyan(std::string_view text);

}  // namespace brinkvale::cmd

#endif  // BRINKVALE_CMD_STYLE_H_
