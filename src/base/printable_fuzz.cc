// Terminal escaping of any bytes: the output is valid UTF-8 in which no
// control or invisible character survives, and a quoted word decodes back to
// exactly the bytes it came from.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/printable.h"
#include "base/utf8.h"
#include "testing/fuzz_check.h"

namespace {

using brinkvale::utf8::Decode;

// Characters a terminal acts on or shows as nothing, listed apart from the
// code under test: C0, DEL, C1, soft hyphen, the Arabic letter mark, the
// zero-width and direction marks, the line and paragraph separators, the
// direction embeddings, overrides and isolates, the word joiner and
// invisible operators, variation selectors, the byte order mark, and the
// tag block.
bool Forbidden(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0xad || c == 0x61c || (c >= 0x200b && c <= 0x200f) ||
         (c >= 0x2028 && c <= 0x202e) || (c >= 0x2060 && c <= 0x206f) || (c >= 0xfe00 && c <= 0xfe0f) || c == 0xfeff ||
         (c >= 0xe0000 && c <= 0xe0fff);
}

void CheckShowable(std::string_view in, std::string_view out) {
  for (std::string_view rest = out; !rest.empty();) {
    std::optional<brinkvale::utf8::Rune> rune = Decode(rest);
    FUZZ_CHECK(rune.has_value(), "{:?} escapes to invalid UTF-8 {:?}", in, out);
    FUZZ_CHECK(!Forbidden(rune->CodePoint), "{:?} keeps U+{:04X} in {:?}", in, static_cast<uint32_t>(rune->CodePoint),
               out);
    rest.remove_prefix(rune->Length);
  }
}

void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

// Reads the escapes EscapeQuoted writes; nullopt for anything else, an
// unescaped quote included.
std::optional<std::string> Unquote(std::string_view s, char quote) {
  static constexpr std::string_view kLetters = "abfnrtv\\";
  static constexpr std::string_view kBytes = "\a\b\f\n\r\t\v\\";
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == quote) return std::nullopt;
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (++i == s.size()) return std::nullopt;
    const char e = s[i];
    if (e == quote) {
      out += quote;
    } else if (size_t letter = kLetters.find(e); letter != std::string_view::npos) {
      out += kBytes[letter];
    } else if (e == 'x' || e == 'u' || e == 'U') {
      const size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      if (s.size() - i - 1 < digits) return std::nullopt;
      uint32_t value = 0;
      for (char d : s.substr(i + 1, digits)) {
        const int v = d >= '0' && d <= '9' ? d - '0' : d >= 'a' && d <= 'f' ? d - 'a' + 10 : -1;
        if (v < 0) return std::nullopt;
        value = value * 16 + static_cast<uint32_t>(v);
      }
      i += digits;
      if (e == 'x') {
        out += static_cast<char>(value);
      } else {
        AppendUtf8(out, value);
      }
    } else {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  CheckShowable(in, brinkvale::Printable(in));
  for (char quote : {'"', '\''}) {
    const std::string quoted = brinkvale::EscapeQuoted(in, quote);
    CheckShowable(in, quoted);
    std::optional<std::string> back = Unquote(quoted, quote);
    FUZZ_CHECK(back == in, "{:?} quoted with {:?} as {:?} reads back as {:?}", in, quote, quoted,
               back.value_or("(not an escaped word)"));
  }
  // Plain printable ASCII is shown as it is.
  if (in.find_first_not_of(" !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
                           "abcdefghijklmnopqrstuvwxyz{|}~") == std::string_view::npos) {
    FUZZ_CHECK(brinkvale::Printable(in) == in, "printable ASCII {:?} changed", in);
  }
  return 0;
}
