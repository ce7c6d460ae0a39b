// The report every step returns: a title and an ordered list of checks.
// Steps never print and never fail with an error; a failure is a check whose
// status is "failed".
#ifndef BRINKVALE_STEPS_RESULT_H_
#define BRINKVALE_STEPS_RESULT_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace brinkvale::steps {

// A text type, not an enumeration: any text may be stored, and only the
// exact, case-sensitive texts below are the named values.
class Status {
 public:
  Status() = default;
  explicit Status(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }
  friend bool operator==(const Status&, const Status&) = default;

 private:
  std::string text_;
};

inline const Status StatusPassed{"passed"};
inline const Status StatusFailed{"failed"};
inline const Status StatusSkipped{"skipped"};

struct Check {
  std::string Name;
  steps::Status Status;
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
