// The program's own output. Everything goes out unbuffered: each Write
// reaches its descriptor before the call returns, so lines interleave
// correctly with standard error and with child processes. Write failures are
// ignored, but remembered: commands started after standard output or error
// has failed get /dev/null in its place.
#ifndef BRINKVALE_BASE_CONSOLE_H_
#define BRINKVALE_BASE_CONSOLE_H_

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace brinkvale {

class Writer {
 public:
  virtual ~Writer() = default;
  virtual void Write(std::string_view text) = 0;

  template <typename... Args>
  void Print(fmt::format_string<Args...> format, Args&&... args) {
    Write(fmt::format(format, std::forward<Args>(args)...));
  }
};

// Writes straight to a file descriptor with write(2), retrying short writes.
class FdWriter : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  void Write(std::string_view text) override;
  // Whether a write has failed: the reader went away, the terminal hung up,
  // the disk is full. A full non-blocking pipe is not a failure.
  bool failed() const { return failed_; }

 private:
  int fd_;
  bool failed_ = false;
};

// Collects what is written; for tests.
class StringWriter : public Writer {
 public:
  void Write(std::string_view text) override { text_.append(text); }
  const std::string& text() const { return text_; }
  void clear() { text_.clear(); }

 private:
  std::string text_;
};

// The process's standard output and standard error.
Writer& Stdout();
Writer& Stderr();

// Whether descriptor 1 or 2 is gone: a write to it through Stdout() or
// Stderr() failed, or one to the other while both are the same open file
// (2>&1 into a pipe).
bool StandardStreamGone(int fd);

// Sends Stdout() to another writer for the scope's lifetime; for tests.
class ScopedStdoutRedirect {
 public:
  explicit ScopedStdoutRedirect(Writer& to);
  ~ScopedStdoutRedirect();
  ScopedStdoutRedirect(const ScopedStdoutRedirect&) = delete;
  ScopedStdoutRedirect& operator=(const ScopedStdoutRedirect&) = delete;

 private:
  Writer* previous_;
};

}  // namespace brinkvale

#endif  // BRINKVALE_BASE_CONSOLE_H_
