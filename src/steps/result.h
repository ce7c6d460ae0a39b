// The report every step returns: a title and an ordered list of checks.
// Steps never print and never fail with an error; a failure is a check whose
// status is StatusFailed.
#ifndef BRINKVALE_STEPS_RESULT_H_
#define BRINKVALE_STEPS_RESULT_H_

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace brinkvale::steps {

// A check's outcome: these three and no other. Its label (PASS, FAIL,
// SKIP) is given where the report is printed (cmd::StepReport).
// NOLINTNEXTLINE(readability-identifier-naming): the statuses' names as reports and callers know them
enum Status { StatusPassed, StatusFailed, StatusSkipped };

struct Check {
  std::string Name;
  steps::Status Status = StatusFailed;  // a check nobody judged has not passed
  std::string Details;

  friend bool operator==(const Check&, const Check&) = default;
};

struct Result {
  std::string Title;
  std::vector<Check> Checks;

  // Every check passed or skipped; true without checks.
  bool Passed() const;
  // At least one check, and every check skipped.
  bool Skipped() const;
  // nullopt when Passed(); otherwise "<Title> failed", without a cause.
  std::optional<Error> Err() const;

  friend bool operator==(const Result&, const Result&) = default;
};

}  // namespace brinkvale::steps

#endif  // BRINKVALE_STEPS_RESULT_H_
