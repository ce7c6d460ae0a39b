// How the installer names its temporary files and directories, and how a
// later run knows one that an interrupted run left behind.
#ifndef BRINKVALE_BASE_TEMP_NAME_H_
#define BRINKVALE_BASE_TEMP_NAME_H_

#include <string>
#include <string_view>

namespace brinkvale {

// The pattern with its last "*" (or, without one, its end) replaced by a
// new random part: 12 of [a-z0-9] from the kernel's generator.
std::string TempName(std::string_view pattern);

// Whether name is one TempName could have made from pattern: the pattern
// with its "*" replaced by exactly such a random part. A name that merely
// begins like the pattern (".brinkvale-web-notes") is not.
bool IsTempName(std::string_view name, std::string_view pattern);

}  // namespace brinkvale

#endif  // BRINKVALE_BASE_TEMP_NAME_H_
