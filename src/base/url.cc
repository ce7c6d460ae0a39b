/*
 * Parses URLs and relative references into parts, writes them back as text and resolves a
 * reference against a base. Parse first checks the whole text for control characters and bad
 * escapes, so the later steps can take a "%" as the start of a valid escape; then it cuts off
 * fragment, query, scheme and authority in that order, and the path is what is left. Path, query
 * and fragment are stored escaped, so String only has to join the parts. The guard that String
 * writes before some paths is taken off by Parse, so the two must change together.
 */
#include "base/url.h"
#include "base/url_internal.h"

#include <cctype>

#include <fmt/format.h>

namespace brinkvale::url {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsControl(char c) {
  // Where char is signed, a byte such as 0xC3 is negative and would pass for a control character
  // without the cast.
  auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}
bool IsUnreserved(char c) { return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool IsSubDelim(char c) {
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=': return true;
    default: return false;
  }
}
bool IsPathChar(char c) { return IsUnreserved(c) || IsSubDelim(c) || c == ':' || c == '@' || c == '/'; }

// Needs a hexadecimal digit: any other character reaches the last line and gives a meaningless
// value. PathUnescape checks with BadEscape first.
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

void AppendEscaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xf];
}

std::unexpected<Error> ParseError(std::string_view text, std::string_view reason) {
  return Fail(fmt::format("parse {:?}: {}", text, reason));
}

// Checks that every "%" in s starts an escape of two hexadecimal digits;
// returns the offending text otherwise.
std::optional<std::string_view> BadEscape(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    // "%4" at the end has size 2, so 0 + 2 >= 2 refuses it before s[i + 2] is read; "%41" has size
    // 3 and passes. substr stops at the end of s by itself.
    if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
      return s.substr(i, 3);
    }
    i += 2;
  }
  return std::nullopt;
}

// The parts of a URL after the authority; "?" stands as it is in the last two.
enum class Part { kPath, kQueryOrFragment };

// A path, query or fragment as stored: valid escapes kept, every byte that
// may not stand as it is escaped.
std::string Normalize(std::string_view s, Part part) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // "%" passes as it is, so "%20" does not become "%2520"; this relies on BadEscape having run
    // on the text. A "#" inside a fragment is stored as "%23".
    if (c == '%' || IsPathChar(c) || (part == Part::kQueryOrFragment && c == '?')) {
      out += c;
    } else {
      AppendEscaped(out, static_cast<unsigned char>(c));
    }
  }
  return out;
}

bool ValidScheme(std::string_view s) {
  if (s.empty() || !IsAlpha(s[0])) return false;
  for (char c : s) {
    if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// Whether ":" may stand in a part of the authority.
enum class Colon { kRefused, kAllowed };

// userinfo and reg-name: unreserved, escapes and sub-delims (and ":" in userinfo).
bool ValidAuthorityPart(std::string_view s, Colon colon) {
  for (char c : s) {
    if (!IsUnreserved(c) && !IsSubDelim(c) && c != '%' && !(colon == Colon::kAllowed && c == ':')) return false;
  }
  return true;
}

// Parses "[userinfo@]host[:port]" into url; returns the reason on failure.
std::optional<std::string_view> ParseAuthority(std::string_view authority, URL& url) {
  url.HasAuthority = true;
  // The last "@" ends the userinfo, and an earlier one is then refused as part of it: "a@b@h"
  // fails with userinfo "a@b".
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    if (!ValidAuthorityPart(userinfo, Colon::kAllowed)) return "invalid userinfo";
    url.Userinfo = std::string(userinfo);
    authority.remove_prefix(at + 1);
  }
  std::string_view port;
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return "missing ']' in host";
    if (!ValidAuthorityPart(authority.substr(1, close - 1), Colon::kAllowed)) return "invalid IP literal in host";
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after[0] != ':') return "invalid character after IP literal in host";
    if (!after.empty()) port = after.substr(1);
  } else {
    // The first colon ends the host, so in "h:1:2" the port is "1:2" and is refused for its colon.
    // Without a colon, substr takes the whole text.
    size_t colon = authority.find(':');
    if (!ValidAuthorityPart(authority.substr(0, colon), Colon::kRefused)) return "invalid character in host";
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  // An empty port passes, as in "h:".
  for (char c : port) {
    if (!IsDigit(c)) return "invalid port";
  }
  // Host keeps the brackets and the port: "u@[::1]:80" is stored as userinfo "u" and host
  // "[::1]:80".
  url.Host = std::string(authority);
  return std::nullopt;
}

// RFC 3986 section 5.2.4.
std::string RemoveDotSegments(std::string_view in) {
  // Moves segments from in to out, and ".." takes the last one back. For "/a/b/../c", out grows to
  // "/a/b", drops to "/a" and ends as "/a/c". At the root there is nothing to drop, so "/../a"
  // gives "/a".
  std::string out;
  auto drop_last_segment = [&out] {
    size_t slash = out.rfind('/');
    out.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      // Two of the three characters go: the second "/" stays, as it begins the next segment.
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../")) {
      in.remove_prefix(3);
      drop_last_segment();
    } else if (in == "/..") {
      in = "/";
      drop_last_segment();
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // The search starts at 1 so that a leading "/" goes along with its segment. At least one
      // character moves each time, so the loop ends.
      size_t end = in.find('/', 1);
      if (end == std::string_view::npos) end = in.size();
      out.append(in.substr(0, end));
      in.remove_prefix(end);
    }
  }
  return out;
}

// RFC 3986 section 5.2.3.
std::string Merge(const URL& base, std::string_view ref_path) {
  if (base.HasAuthority && base.Path.empty()) return "/" + std::string(ref_path);
  size_t slash = base.Path.rfind('/');
  // Keeps the base up to and including its last "/": "/a/b" with "c" gives "/a/c". A base without
  // a slash adds nothing.
  std::string merged = slash == std::string::npos ? std::string() : base.Path.substr(0, slash + 1);
  merged.append(ref_path);
  return merged;
}

// Whether a path without authority needs String()'s "/." in front, to keep
// it from reading as an authority (RFC 3986 section 5.3): it begins with
// "//", or with the guard itself ("/./" repeated, then "//"), so that Parse
// can drop exactly one guard.
bool NeedsGuard(std::string_view path) {
  while (path.starts_with("/./")) path.remove_prefix(2);
  return path.starts_with("//");
}

}  // namespace

ErrorOr<URL> Parse(std::string_view text) {
  for (char c : text) {
    if (IsControl(c)) return ParseError(text, "invalid control character in URL");
  }
  if (auto bad = BadEscape(text)) return ParseError(text, fmt::format("invalid URL escape {:?}", *bad));

  URL url;
  std::string_view rest = text;
  // The fragment goes first, because a "?" after "#" belongs to it: "a#b?c" has the fragment "b?c"
  // and no query. A lone "#" or "?" sets an empty part, which String writes back, unlike a missing
  // one.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.Fragment = Normalize(rest.substr(hash + 1), Part::kQueryOrFragment);
    rest = rest.substr(0, hash);
  }
  if (size_t question = rest.find('?'); question != std::string_view::npos) {
    url.Query = Normalize(rest.substr(question + 1), Part::kQueryOrFragment);
    rest = rest.substr(0, question);
  }
  // Only a colon ahead of the first "/" can end a scheme, so "a/b:c" is a plain path. With "1a:b"
  // the scheme is not valid and stays empty, and the check on the first segment below refuses the
  // text.
  if (size_t colon = rest.find_first_of(":/"); colon != std::string_view::npos && rest[colon] == ':') {
    if (colon == 0) return ParseError(text, "missing protocol scheme");
    if (ValidScheme(rest.substr(0, colon))) {
      url.Scheme = std::string(rest.substr(0, colon));
      for (char& c : url.Scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      rest.remove_prefix(colon + 1);
    }
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    // Query and fragment are already gone, so the next "/" or the end of the text closes the
    // authority. Without a slash the path stays empty.
    size_t slash = rest.find('/');
    if (auto reason = ParseAuthority(rest.substr(0, slash), url)) return ParseError(text, *reason);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  } else if (url.Scheme.empty()) {
    // A relative path's first segment must not look like a scheme.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return ParseError(text, "first path segment in URL cannot contain colon");
    }
  }
  url.Path = Normalize(rest, Part::kPath);
  // Undoes String()'s guard: "/." in front of a path without authority that
  // would otherwise begin with "//". Dropping it changes no resolution.
  if (!url.HasAuthority && url.Path.starts_with("/.") && NeedsGuard(std::string_view(url.Path).substr(2))) {
    // For "x:/.//a" the stored path is "//a"; String puts "/." back in front, so the text survives
    // the round trip.
    url.Path.erase(0, 2);
  }
  return url;
}

URL LiteralPath(std::string_view path) {
  URL url;
  url.Path = EscapePath(path);
  // Keep a colon in a relative first segment from reading as a scheme.
  if (!url.Path.starts_with('/')) {
    size_t first_end = url.Path.find('/');
    std::string first;
    // Only the first segment is changed: "a:b/c:d" becomes "a%3Ab/c:d".
    for (char c : url.Path.substr(0, first_end)) {
      if (c == ':') {
        first += "%3A";
      } else {
        first += c;
      }
    }
    url.Path = first + (first_end == std::string::npos ? "" : url.Path.substr(first_end));
  }
  return url;
}

std::string EscapePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    // Unlike in Normalize, "%" is escaped here, since path is plain text and not yet a URL:
    // "a%20b" becomes "a%2520b".
    if (IsPathChar(c)) {
      out += c;
    } else {
      AppendEscaped(out, static_cast<unsigned char>(c));
    }
  }
  return out;
}

ErrorOr<std::string> PathUnescape(std::string_view segment) {
  if (auto bad = BadEscape(segment)) return Fail(fmt::format("invalid URL escape {:?}", *bad));
  std::string out;
  out.reserve(segment.size());
  for (size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] == '%') {
      // "%2F" gives 2 * 16 + 15 = 47, a "/", so a path has to be split into segments before it is
      // unescaped. The check above keeps i + 2 in range.
      out += static_cast<char>(HexValue(segment[i + 1]) * 16 + HexValue(segment[i + 2]));
      i += 2;
    } else {
      out += segment[i];
    }
  }
  return out;
}

std::string URL::String() const {
  std::string s;
  if (!Scheme.empty()) s += Scheme + ":";
  if (HasAuthority) {
    s += "//";
    if (Userinfo) s += *Userinfo + "@";
    s += Host;
  } else if (NeedsGuard(Path)) {
    s += "/.";
  }
  s += Path;
  if (Query) s += "?" + *Query;
  if (Fragment) s += "#" + *Fragment;
  return s;
}

URL URL::ResolveReference(const URL& ref) const {
  URL target;
  if (!ref.Scheme.empty()) {
    target = ref;
    target.Path = RemoveDotSegments(ref.Path);
    return target;
  }
  if (ref.HasAuthority) {
    target = ref;
    target.Path = RemoveDotSegments(ref.Path);
  } else {
    target.HasAuthority = HasAuthority;
    target.Userinfo = Userinfo;
    target.Host = Host;
    if (ref.Path.empty()) {
      target.Path = Path;
      // An empty reference path keeps the base path, and the base query too unless the reference
      // brings its own, even an empty one.
      target.Query = ref.Query ? ref.Query : Query;
    } else {
      target.Path = RemoveDotSegments(ref.Path.starts_with('/') ? ref.Path : Merge(*this, ref.Path));
      target.Query = ref.Query;
    }
  }
  // Set after both branches, because target = ref above copied an empty scheme. The fragment comes
  // from the reference alone; the base's is not inherited.
  target.Scheme = Scheme;
  target.Fragment = ref.Fragment;
  return target;
}

}  // namespace brinkvale::url
