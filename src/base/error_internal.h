// What only error.cc and its tests use: the texts of system errors and signals.
#ifndef BRINKVALE_BASE_ERROR_INTERNAL_H_
#define BRINKVALE_BASE_ERROR_INTERNAL_H_

#include <string>

namespace brinkvale {

// strerror(err) with its first letter lower-cased.
std::string ErrnoText(int err);
// The conventional short name of a signal ("killed", "terminated", "file
// size limit exceeded", "real-time signal 40"); "signal N" for a number that
// is no Linux signal.
std::string SignalName(int signo);

}  // namespace brinkvale

#endif  // BRINKVALE_BASE_ERROR_INTERNAL_H_
