#include "base/console.h"

#include <unistd.h>

#include <cerrno>

namespace brinkvale {
namespace {

FdWriter standard_output(STDOUT_FILENO);
FdWriter standard_error(STDERR_FILENO);
Writer* current_stdout = &standard_output;

}  // namespace

void FdWriter::Write(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

Writer& Stdout() { return *current_stdout; }
Writer& Stderr() { return standard_error; }

ScopedStdoutRedirect::ScopedStdoutRedirect(Writer& to) : previous_(current_stdout) {
  current_stdout = &to;
}

ScopedStdoutRedirect::~ScopedStdoutRedirect() { current_stdout = previous_; }

}  // namespace brinkvale
