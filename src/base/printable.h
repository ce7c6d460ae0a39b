// Text from outside the program (a server, the command line) made safe to
// show on a terminal: nothing in it can move the cursor, set a title, change
// the direction of the text or hide what follows.
#ifndef BRINKVALE_BASE_PRINTABLE_H_
#define BRINKVALE_BASE_PRINTABLE_H_

#include <string>
#include <string_view>

namespace brinkvale {

// The text with C0 and C1 controls, DEL, line and paragraph separators,
// format characters (Unicode's class Cf: zero-width and direction marks,
// soft hyphen, the tag block, ...), the other invisible characters (fillers,
// variation selectors) and bytes that are not UTF-8 replaced by escapes
// (\n, \x1b, \u202e, \U000e0041); everything else, backslash included, stays
// as it is.
std::string Printable(std::string_view text);

// The same escapes for the inside of a quoted word: the backslash and the
// quote character are escaped as well.
std::string EscapeQuoted(std::string_view text, char quote);

}  // namespace brinkvale

#endif  // BRINKVALE_BASE_PRINTABLE_H_
