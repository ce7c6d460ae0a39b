/*
 * Computes a step's outcome afresh from its checks at each call, so later additions count.
 */
#include "steps/result.h"

#include <algorithm>

namespace brinkvale::steps {

bool Result::Passed() const {
  return std::ranges::none_of(Checks, [](const Check& c) { return c.Status == StatusFailed; });
}

bool Result::Skipped() const {
  // all_of is true of an empty list, hence the first test.
  return !Checks.empty() && std::ranges::all_of(Checks, [](const Check& c) { return c.Status == StatusSkipped; });
}

std::optional<Error> Result::Err() const {
  if (Passed()) return std::nullopt;
  return Error(Title + " failed");
}

}  // namespace brinkvale::steps
