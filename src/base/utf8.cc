/*
 * Reads the sequence length from the lead byte, gathers the payload bits and then checks the
 * range; counting repeats this over the text.
 */
#include "base/utf8.h"

namespace brinkvale::utf8 {

std::optional<Rune> Decode(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return Rune{lead, 1};
  const size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 0;
  // Has to come before the loop, which reads length bytes without a bounds check.
  if (length == 0 || lead > 0xf4 || length > text.size()) return std::nullopt;
  // Keeps the lead's payload bits: for 0xc3 0xa9 the mask is 0x1f, and 3 << 6 | 0x29 gives 0xe9.
  char32_t point = lead & (0x7f >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return std::nullopt;
    point = (point << 6) | (byte(i) & 0x3f);
  }
  // The smallest code point each length may carry: below it is an overlong form.
  static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < kMinimum[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) return std::nullopt;
  return Rune{point, length};
}

size_t CharacterCount(std::string_view text) {
  size_t count = 0;
  while (!text.empty()) {
    std::optional<Rune> rune = Decode(text);
    text.remove_prefix(rune ? rune->Length : 1);
    ++count;
  }
  return count;
}

}  // namespace brinkvale::utf8
