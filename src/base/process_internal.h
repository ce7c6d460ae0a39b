// What only process.cc and its tests use.
#ifndef BRINKVALE_BASE_PROCESS_INTERNAL_H_
#define BRINKVALE_BASE_PROCESS_INTERNAL_H_

#include <string>
#include <vector>

namespace brinkvale {

// A list in its default text form: the items separated by single blanks
// inside square brackets ("[]" when empty).
std::string FormatList(const std::vector<std::string>& items);

}  // namespace brinkvale

#endif  // BRINKVALE_BASE_PROCESS_INTERNAL_H_
