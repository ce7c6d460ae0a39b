/*
 * Makes temporary names by putting random characters in place of a pattern's last "*", and
 * recognizes names of that shape. Both functions split the pattern with Around and share the
 * alphabet and the length, so changing either constant also changes which leftover names are
 * recognized.
 */
#include "base/temp_name.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace brinkvale {
namespace {

constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kRandomLength = 12;

// The pattern split around its last "*"; without one, all of it is the prefix.
std::pair<std::string_view, std::string_view> Around(std::string_view pattern) {
  size_t star = pattern.rfind('*');
  if (star == std::string_view::npos) return {pattern, {}};
  return {pattern.substr(0, star), pattern.substr(star + 1)};
}

}  // namespace

std::string TempName(std::string_view pattern) {
  unsigned char bytes[kRandomLength];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // the kernel's generator is always there on supported systems
    }
    got += static_cast<size_t>(n);
  }
  auto [prefix, suffix] = Around(pattern);
  std::string name(prefix);
  for (unsigned char b : bytes) name += kAlphabet[b % kAlphabet.size()];
  return name.append(suffix);
}

bool IsTempName(std::string_view name, std::string_view pattern) {
  auto [prefix, suffix] = Around(pattern);
  // The exact length keeps prefix and suffix from sharing characters: for "x-*-y" the name "x-y"
  // would pass both tests on the next line.
  if (name.size() != prefix.size() + kRandomLength + suffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  return name.substr(prefix.size(), kRandomLength).find_first_not_of(kAlphabet) == std::string_view::npos;
}

}  // namespace brinkvale
