// A context carries cancellation and an optional deadline from the running
// command into every step, request, connection attempt and child process.
// The default-constructed context is the background one: never cancelled,
// no deadline.
#ifndef BRINKVALE_BASE_CONTEXT_H_
#define BRINKVALE_BASE_CONTEXT_H_

#include <chrono>
#include <memory>
#include <optional>

#include "base/error.h"

namespace brinkvale {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  Context() = default;
  static Context Background() { return Context(); }

  // A child that shares this context's cancellation and ends at the earlier
  // of its own and the parent's deadline.
  Context WithDeadline(Clock::time_point deadline) const;
  Context WithTimeout(Clock::duration timeout) const;

  // Why the context ended: "context canceled" or "context deadline
  // exceeded"; nullopt while it has not.
  std::optional<Error> Err() const;
  // Time left until the deadline (never negative), or nullopt without one.
  std::optional<Clock::duration> Remaining() const;

  // A descriptor that becomes readable once the context is cancelled, for
  // poll(); -1 for a context that cannot be cancelled. The deadline does not
  // signal it: waiters bound their poll timeout by Remaining().
  int CancelFd() const;

 private:
  friend class CancelScope;
  struct State;

  std::shared_ptr<State> state_;
  std::optional<Clock::time_point> deadline_;
};

// Owns a cancellable child of a context. Cancel() may be called from any
// thread; cancelling the parent cancels the child as well.
class CancelScope {
 public:
  explicit CancelScope(const Context& parent = Context());
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

  const Context& context() const { return context_; }
  void Cancel();

 private:
  Context context_;
};

}  // namespace brinkvale

#endif  // BRINKVALE_BASE_CONTEXT_H_
