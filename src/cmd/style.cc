/*
 * Wraps text in terminal styles through fmt; each call ends with a full reset, so styled text
 * nested inside another style ends the outer one too.
 */
#include "cmd/style.h"

#include <fmt/format.h>

namespace brinkvale::cmd {

std::string bold(std::string_view text) { return fmt::format("\033[1m{}\033[0m", text); }
std::string cyan(std::string_view text) { return fmt::format("\033[36m{}\033[0m", text); }
std::string dim(std::string_view text) { return fmt::format("\033[2m{}\033[0m", text); }
std::string red(std::string_view text) { return fmt::format("\033[31m{}\033[0m", text); }

}  // namespace brinkvale::cmd
