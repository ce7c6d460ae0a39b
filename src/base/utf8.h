// Decoding UTF-8 by the standard's strict rules: the shortest form only, no
// surrogate halves, nothing above U+10FFFF. Every reader of text from
// outside the program (listings, terminal escaping, command-line letters)
// decodes here, so all of them agree on which bytes form a character.
#ifndef BRINKVALE_BASE_UTF8_H_
#define BRINKVALE_BASE_UTF8_H_

#include <cstddef>
#include <optional>
#include <string_view>

namespace brinkvale::utf8 {

// One character: its code point and the number of bytes that encode it.
struct Rune {
  char32_t CodePoint;
  size_t Length;
};

// The character at the front of text, or nullopt when text is empty or does
// not begin with a whole, valid sequence (a lone continuation byte, a lead
// byte 0xc0, 0xc1 or 0xf5 and above, an overlong form, a surrogate, a
// sequence cut short).
std::optional<Rune> Decode(std::string_view text);

// The number of characters in text, as padding counts them: one per valid
// sequence (wide or not) and one per byte that starts none.
size_t CharacterCount(std::string_view text);

}  // namespace brinkvale::utf8

#endif  // BRINKVALE_BASE_UTF8_H_
