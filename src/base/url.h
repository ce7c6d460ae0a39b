// URL references after RFC 3986: parsing, resolution against a base
// (section 5.2, with dot-segment removal), the escaped path, decoding of one
// path segment and the text form.
//
// Components are kept in escaped form, as written in a URL. Parse refuses
// control bytes and a "%" without two hexadecimal digits after it; it also
// accepts the printable characters RFC 3986 leaves out (blank, '"', '<', '>',
// '\', '^', '`', '{', '|', '}', '[' and ']' outside a host, and bytes of 0x80
// and above) in a path, query or fragment, and stores them percent-encoded,
// as browsers read links.
#ifndef BRINKVALE_BASE_URL_H_
#define BRINKVALE_BASE_URL_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace brinkvale::url {

struct URL {
  std::string Scheme;  // lower-cased; empty in a relative reference
  bool HasAuthority = false;
  std::optional<std::string> Userinfo;  // without the "@"
  std::string Host;                     // host and port as written: "a.example:8443"
  std::string Path;                     // escaped form
  std::optional<std::string> Query;     // without the "?"
  std::optional<std::string> Fragment;  // without the "#"

  // The text form (RFC 3986 section 5.3): parses back to an equal URL. A
  // path without authority that begins with "//" gets "/." in front, which
  // Parse drops again, so that it does not read as an authority.
  std::string String() const;
  // Resolves a reference against this URL as its base (RFC 3986 section 5.2,
  // strict: a reference with a scheme stands for itself).
  URL ResolveReference(const URL& ref) const;

  friend bool operator==(const URL&, const URL&) = default;
};

// Parses an absolute URL or a relative reference. Fails with
// `parse "<text>": <reason>`.
ErrorOr<URL> Parse(std::string_view text);

// A relative reference made of a path only, taken literally: every character
// of it, "%", "?" and "#" included, is part of the path and percent-encoded
// where the URL syntax needs it. For links whose text does not parse.
URL LiteralPath(std::string_view path);

// Decodes one path segment: each "%" followed by two hexadecimal digits
// (either case) becomes that byte; "+" stays "+". A "%" without two
// hexadecimal digits fails.
ErrorOr<std::string> PathUnescape(std::string_view segment);

}  // namespace brinkvale::url

#endif  // BRINKVALE_BASE_URL_H_
