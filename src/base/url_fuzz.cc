// URL parsing and resolution. The input is a base and a reference, split at
// the first line break (which no URL holds). Whatever parses prints as text
// that parses back to it; a reference resolved against an absolute base is
// absolute, free of dot segments, round-trips, and resolves to itself again;
// so does any link taken literally as a path.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/url.h"
#include "testing/fuzz_check.h"
#include "testing/fuzz_input.h"

namespace {

using brinkvale::url::URL;

void CheckRoundTrip(const URL& u, std::string_view from) {
  const std::string text = u.String();
  brinkvale::ErrorOr<URL> back = brinkvale::url::Parse(text);
  FUZZ_CHECK(back.has_value(), "{:?} prints as {:?}, which does not parse: {}", from, text,
             back ? "" : back.error().message());
  FUZZ_CHECK(*back == u, "{:?} prints as {:?}, which parses as another URL, {:?}", from, text, back->String());
}

bool HasDotSegment(std::string_view path) {
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    if (segment == "." || segment == "..") return true;
    start = end + 1;
  }
  return false;
}

void CheckResolved(const URL& base, const URL& ref, std::string_view from) {
  const URL target = base.ResolveReference(ref);
  FUZZ_CHECK(!target.Scheme.empty(), "{:?} resolves to a relative {:?}", from, target.String());
  FUZZ_CHECK(ref.Scheme.empty() ? target.Scheme == base.Scheme : target.Scheme == ref.Scheme,
             "{:?} resolves to another scheme: {:?}", from, target.String());
  FUZZ_CHECK(target.Fragment == ref.Fragment, "{:?} loses its fragment in {:?}", from, target.String());
  CheckRoundTrip(target, from);
  // A reference without a path keeps the base's path as it stands (RFC 3986
  // section 5.2.2), dot segments and all; any other comes out without them.
  if (ref.Scheme.empty() && !ref.HasAuthority && ref.Path.empty()) return;
  FUZZ_CHECK(!HasDotSegment(target.Path), "{:?} resolves to {:?}, which keeps a dot segment", from, target.String());
  // Resolving the result again changes nothing.
  const URL again = base.ResolveReference(*brinkvale::url::Parse(target.String()));
  FUZZ_CHECK(again == target, "{:?} resolves to {:?}, and that again to {:?}", from, target.String(), again.String());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const auto [base_text, ref_text] = brinkvale::test::SplitAtFirstLine(data, size);

  brinkvale::ErrorOr<URL> base = brinkvale::url::Parse(base_text);
  brinkvale::ErrorOr<URL> ref = brinkvale::url::Parse(ref_text);
  if (base) CheckRoundTrip(*base, base_text);
  if (ref) CheckRoundTrip(*ref, ref_text);
  const URL literal = brinkvale::url::LiteralPath(ref_text);
  FUZZ_CHECK(literal.Scheme.empty() && !literal.HasAuthority && !literal.Query && !literal.Fragment,
             "the literal path {:?} reads as {:?}", ref_text, literal.String());
  CheckRoundTrip(literal, ref_text);
  if (base && !base->Scheme.empty()) {
    if (ref) CheckResolved(*base, *ref, in);
    CheckResolved(*base, literal, in);
  }
  return 0;
}
