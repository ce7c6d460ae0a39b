/*
 * Implements cancellation as a tree of shared states and deadlines as plain values copied from
 * context to context. A CancelScope makes a new state and registers it with its parent's, so
 * Cancel runs down the tree, setting each flag and signalling each eventfd. Err and Remaining
 * compare the deadline with the clock when called.
 */
#include "base/context.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "base/files.h"

namespace brinkvale {

struct Context::State {
  State() : fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  void Cancel() {
    std::vector<std::shared_ptr<State>> children;
    {
      std::lock_guard lock(mu);
      // The first caller alone goes on; a repeated Cancel must not signal or walk the children
      // again.
      if (canceled.exchange(true)) return;
      for (auto& weak : this->children) {
        // Parents hold children weakly, so a scope that has already ended is skipped here.
        if (auto child = weak.lock()) children.push_back(std::move(child));
      }
      this->children.clear();
    }
    if (fd) {
      uint64_t one = 1;
      [[maybe_unused]] ssize_t n = write(fd.get(), &one, sizeof one);
    }
    // Runs after mu is released, on strong references that keep each child's state alive
    // meanwhile.
    for (auto& child : children) child->Cancel();
  }

  std::atomic<bool> canceled{false};
  UniqueFd fd;  // signalled once cancelled; absent when the kernel refused one
  std::mutex mu;
  std::vector<std::weak_ptr<State>> children;
};

Context Context::WithDeadline(Clock::time_point deadline) const {
  Context child = *this;
  child.deadline_ = deadline_ ? std::min(*deadline_, deadline) : deadline;
  return child;
}

Context Context::WithTimeout(Clock::duration timeout) const { return WithDeadline(Clock::now() + timeout); }

std::optional<Error> Context::Err() const {
  if (state_ && state_->canceled.load()) return Error::Canceled();
  if (deadline_ && Clock::now() >= *deadline_) return Error::DeadlineExceeded();
  return std::nullopt;
}

std::optional<Context::Clock::duration> Context::Remaining() const {
  if (!deadline_) return std::nullopt;
  return std::max(Clock::duration::zero(), *deadline_ - Clock::now());
}

int Context::CancelFd() const { return state_ ? state_->fd.get() : -1; }

CancelScope::CancelScope(const Context& parent) {
  context_.deadline_ = parent.deadline_;
  context_.state_ = std::make_shared<Context::State>();
  if (parent.state_) {
    bool parent_canceled;
    {
      // Cancel sets the flag and empties the list under this same mutex, so a child is either
      // listed in time or sees the flag; without the lock it could miss both.
      std::lock_guard lock(parent.state_->mu);
      parent_canceled = parent.state_->canceled.load();
      if (!parent_canceled) parent.state_->children.push_back(context_.state_);
    }
    if (parent_canceled) context_.state_->Cancel();
  }
}

CancelScope::~CancelScope() = default;

void CancelScope::Cancel() { context_.state_->Cancel(); }

}  // namespace brinkvale
