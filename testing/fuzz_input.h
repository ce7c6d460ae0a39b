// Fuzz inputs in two parts, such as a base and a reference, or key lines and
// a signature file.
#ifndef BRINKVALE_TESTING_FUZZ_INPUT_H_
#define BRINKVALE_TESTING_FUZZ_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace brinkvale::test {

// The input up to its first line break, and what follows that break (empty
// when there is none).
inline std::pair<std::string_view, std::string_view> SplitAtFirstLine(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const size_t newline = in.find('\n');
  return {in.substr(0, newline), newline == std::string_view::npos ? std::string_view() : in.substr(newline + 1)};
}

}  // namespace brinkvale::test

#endif  // BRINKVALE_TESTING_FUZZ_INPUT_H_
