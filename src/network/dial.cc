/*
 * Turns address text into a connected socket in three steps: split and check the text, resolve the
 * host to a list of addresses, then try the list in order until one connects. One absolute
 * deadline, set on entry, is passed through the lookup and each connect, so time spent early
 * shortens what is left for later steps. Both kinds of wait use the same poll loop, which also
 * watches the context. Failures come back as values, prefixed by the step that met them.
 */
#include "network/dial.h"

#include <fmt/format.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>

#include "base/error.h"
#include "base/files.h"

namespace brinkvale::network {
namespace {

using Clock = std::chrono::steady_clock;

struct HostPort {
  std::string host;
  std::string port;
};

// Splits at the last colon, since a v6 host has colons of its own: "[::1]:53" gives host "::1" and
// port "53". Without brackets, "::1:53" leaves the host "::1", whose colons get it refused.
ErrorOr<HostPort> SplitHostPort(const std::string& address) {
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) {
    return Fail(fmt::format("address {}: missing port in address", address));
  }
  std::string host = address.substr(0, colon);
  std::string port = address.substr(colon + 1);
  if (host.starts_with('[') && host.ends_with(']')) {
    host = host.substr(1, host.size() - 2);
  } else if (host.find_first_of(":[]") != std::string::npos) {
    return Fail(fmt::format("address {}: too many colons in address", address));
  }
  // At most five digits reach std::stoi below, so it cannot throw: the largest value it sees is
  // 99999.
  bool numeric =
      !port.empty() && port.size() <= 5 && std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; });
  if (!numeric || std::stoi(port) > 65535) {
    return Fail(fmt::format("address {}: invalid port", address));
  }
  return HostPort{host, port};
}

struct AddrInfoDeleter {
  void operator()(addrinfo* info) const { freeaddrinfo(info); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// How long a wait may block: until the step's deadline or the context's,
// whichever comes first; never negative.
int PollTimeoutMs(const Context& ctx, Clock::time_point deadline) {
  auto left = deadline - Clock::now();
  if (auto remaining = ctx.Remaining()) left = std::min(left, *remaining);
  // Rounded up, so that 0.4 ms left becomes 1 and not 0, which the caller takes to mean that time
  // has run out.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  // The cap keeps the value within an int; a 90 s wait polls for 60 s, finds time left and polls
  // again.
  return static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
}

// Waits until fd is ready for events, the context ends or the deadline
// passes.
ErrorOr<void> Wait(const Context& ctx, int fd, short events, Clock::time_point deadline) {
  // An interrupted poll, a capped timeout and a ready cancel descriptor all come back to the top,
  // where the context and the time left are looked at afresh.
  for (;;) {
    if (auto err = ctx.Err()) return Fail(*err);
    int timeout = PollTimeoutMs(ctx, deadline);
    if (timeout == 0) {
      // The context's own deadline can be what brought the timeout to zero, so it is asked again
      // before the failure is put down to the step's deadline.
      if (auto err = ctx.Err()) return Fail(*err);
      return Fail(Error::OfKind(Error::Kind::kTimeout, ETIMEDOUT, "i/o timeout"));
    }
    pollfd fds[2] = {{fd, events, 0}, {ctx.CancelFd(), POLLIN, 0}};
    int n = poll(fds, ctx.CancelFd() >= 0 ? 2 : 1, timeout);
    if (n < 0 && errno != EINTR) return Fail(Error::System(errno, "poll"));
    // Error and hang-up events count as ready too; the caller learns the outcome from the
    // descriptor itself.
    if (n > 0 && fds[0].revents != 0) return {};
  }
}

// getaddrinfo cannot be interrupted, so it runs on a helper thread that
// owns its share of the state; the caller stops waiting at the deadline and
// the thread finishes on its own.
ErrorOr<AddrInfoList> Resolve(const Context& ctx, const HostPort& target, Clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // A numeric host is tried first: with AI_NUMERICHOST no name lookup happens, so this call needs
  // no thread.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(target.host.c_str(), target.port.c_str(), &hints, &found) == 0) {
    return AddrInfoList(found);
  }

  // Held by both the caller and the helper thread. If the caller gives up, the eventfd and the
  // mutex stay alive until the thread has written its result.
  struct Lookup {
    std::mutex mu;
    UniqueFd done{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    int status = 0;
    int system_error = 0;  // errno of the helper thread, for EAI_SYSTEM
    AddrInfoList list;
  };
  auto lookup = std::make_shared<Lookup>();
  if (!lookup->done) return Fail(Error::System(errno, "eventfd"));
  hints.ai_flags = AI_NUMERICSERV;
  struct Job {
    std::shared_ptr<Lookup> lookup;
    HostPort target;
    addrinfo hints;
  };
  auto run = [](void* arg) -> void* {
    // Declared before the lock, so destroyed after it: the mutex is unlocked before the last
    // reference to it can go.
    std::unique_ptr<Job> job(static_cast<Job*>(arg));
    addrinfo* list = nullptr;
    int status = getaddrinfo(job->target.host.c_str(), job->target.port.c_str(), &job->hints, &list);
    int err = errno;
    Lookup& lookup = *job->lookup;
    std::lock_guard lock(lookup.mu);
    lookup.status = status;
    lookup.system_error = err;
    lookup.list.reset(list);
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(lookup.done.get(), &one, sizeof one);
    return nullptr;
  };
  auto job = std::make_unique<Job>(Job{lookup, target, hints});
  pthread_t thread;
  if (int err = pthread_create(&thread, nullptr, run, job.get()); err != 0) {
    return Fail(Error::System(err, "lookup", target.host));
  }
  // The running thread owns the job from here. Had pthread_create failed, the unique_ptr would
  // still have freed it.
  job.release();
  pthread_detach(thread);

  if (auto waited = Wait(ctx, lookup->done.get(), POLLIN, deadline); !waited) {
    return Wrap(fmt::format("lookup {}", target.host), waited.error());
  }
  std::lock_guard lock(lookup->mu);
  if (lookup->status == EAI_SYSTEM) {
    return Fail(Error::System(lookup->system_error, "lookup", target.host));
  }
  if (lookup->status != 0) {
    std::string text = gai_strerror(lookup->status);
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return Fail(fmt::format("lookup {}: {}", target.host, text));
  }
  return std::move(lookup->list);
}

ErrorOr<UniqueFd> ConnectOne(const Context& ctx, const addrinfo& address, Clock::time_point deadline) {
  UniqueFd fd(socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol));
  if (!fd) return Fail(Error::System(errno, "socket"));
  if (connect(fd.get(), address.ai_addr, address.ai_addrlen) == 0) return fd;
  if (errno != EINPROGRESS) return Fail(Error::System(errno, "connect"));
  if (auto waited = Wait(ctx, fd.get(), POLLOUT, deadline); !waited) {
    return Wrap("connect", waited.error());
  }
  int err = 0;
  socklen_t length = sizeof err;
  // Writable means only that the connect has ended, not that it worked; SO_ERROR holds its result,
  // with 0 for success.
  if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &length) < 0) err = errno;
  if (err != 0) return Fail(Error::System(err, "connect"));
  return fd;
}

}  // namespace

ErrorOr<UniqueFd> Dial(const Context& ctx, const std::string& address, std::chrono::milliseconds timeout) {
  Clock::time_point deadline = Clock::now() + timeout;
  auto target = SplitHostPort(address);
  if (!target) return Fail(target.error());
  auto list = Resolve(ctx, *target, deadline);
  if (!list) return Fail(list.error());
  std::optional<Error> first;
  for (const addrinfo* entry = list->get(); entry != nullptr; entry = entry->ai_next) {
    auto fd = ConnectOne(ctx, *entry, deadline);
    if (fd) return fd;
    // Later failures are dropped in favour of the first address's.
    if (!first) first = fd.error();
    if (fd.error().Is(Error::Kind::kCanceled) || fd.error().Is(Error::Kind::kTimeout) ||
        fd.error().Is(Error::Kind::kDeadlineExceeded)) {
      break;
    }
  }
  if (!first) return Fail(fmt::format("lookup {}: no addresses", target->host));
  return Fail(*first);
}

}  // namespace brinkvale::network
