// Errors are values: an Error carries its full text and, optionally, the
// error it wraps. Callers branch on a Kind found anywhere in the chain, never
// on the text.
#ifndef BRINKVALE_BASE_ERROR_H_
#define BRINKVALE_BASE_ERROR_H_

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace brinkvale {

class Error {
 public:
  enum class Kind {
    kPlain,             // a message of our own
    kSystem,            // an operating-system call failed; code() is the errno
    kExitStatus,        // a child exited non-zero; code() is the status
    kSignal,            // a child was ended by a signal; code() is the number
    kCanceled,          // the context was cancelled
    kDeadlineExceeded,  // the context's deadline passed
    kTimeout,           // a client's own time limit ran out
    kVerification,      // data did not match what a signed release says
  };

  // A plain message without a cause.
  explicit Error(std::string message);

  // "<op> <path>: <strerror>" (the operation and path are left out when
  // empty), lower-cased like every other message. The path is shown in its
  // Printable form: a control byte in it never reaches a terminal.
  static Error System(int err, std::string_view op, std::string_view path = {});
  // "exit status N".
  static Error ExitStatus(int status);
  // "signal: <name>", such as "signal: killed".
  static Error Signal(int signo);
  static Error Canceled();          // "context canceled"
  static Error DeadlineExceeded();  // "context deadline exceeded"
  // Any other kind with its own text.
  static Error OfKind(Kind kind, int code, std::string message);

  // "<prefix>: <cause text>", keeping the cause reachable (the "%w" form).
  static Error Wrap(std::string_view prefix, Error cause);

  const std::string& message() const { return message_; }
  Kind kind() const { return kind_; }
  int code() const { return code_; }
  // The wrapped error, or nullptr.
  const Error* cause() const { return cause_.get(); }
  // This error or the nearest cause of the given kind, or nullptr.
  const Error* Find(Kind kind) const;
  bool Is(Kind kind) const { return Find(kind) != nullptr; }

 private:
  Error(Kind kind, int code, std::string message);

  Kind kind_ = Kind::kPlain;
  int code_ = 0;
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

// A result or an Error; the compiler refuses to let one be dropped unseen.
template <typename T>
class [[nodiscard]] ErrorOr : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  ErrorOr(std::expected<T, Error> other) : std::expected<T, Error>(std::move(other)) {}  // NOLINT
};

inline std::unexpected<Error> Fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> Fail(Error error) { return std::unexpected(std::move(error)); }
inline std::unexpected<Error> Wrap(std::string_view prefix, Error cause) {
  return std::unexpected(Error::Wrap(prefix, std::move(cause)));
}

}  // namespace brinkvale

#endif  // BRINKVALE_BASE_ERROR_H_
