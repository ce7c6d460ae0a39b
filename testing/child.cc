/*
 * Forks, runs the body in the child and carries its text back over a pipe, which the parent drains
 * under one deadline before it reaps the child. Failures come back as text starting with "child:
 * ", so the caller's comparison reports them.
 */
#include "testing/child.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "base/files.h"

namespace brinkvale::test {
namespace {

constexpr std::chrono::seconds kChildLimit(300);

}  // namespace

ChildRun RunInChild(const std::function<std::string()>& body, Apart apart) {
  if (apart == Apart::kForPeakMemory && kSanitized) return {body()};
  int fds[2];
  if (::pipe(fds) != 0) return {"child: pipe failed"};
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  pid_t pid = ::fork();
  if (pid < 0) return {"child: fork failed"};
  if (pid == 0) {
    read_end.Reset();
    std::string text = body();
    for (size_t sent = 0; sent < text.size();) {
      ssize_t n = ::write(write_end.get(), text.data() + sent, text.size() - sent);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  // The parent must drop its copy of the write end, or read would never report end of file after
  // the child has exited.
  write_end.Reset();
  ChildRun run;
  bool timed_out = false;
  const auto deadline = std::chrono::steady_clock::now() + kChildLimit;
  while (true) {
    // The time left is computed anew each round, so neither steady output nor interrupted calls
    // extend the limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd readable{read_end.get(), POLLIN, 0};
    const int ready = left.count() > 0 ? ::poll(&readable, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      // A hung child is killed, so that the test fails with a reason instead
      // of at ctest's timeout; it is still reaped below.
      ::kill(pid, SIGKILL);
      timed_out = true;
      break;
    }
    char buffer[65536];
    ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.text.append(buffer, static_cast<size_t>(n));
  }
  read_end.Reset();
  int status = 0;
  rusage usage{};
  // The child is reaped on every path, killed or not; wait4 also yields its resource usage, whose
  // ru_maxrss Linux counts in KiB.
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  if (timed_out) {
    run.text = fmt::format("child: timed out after {} s", kChildLimit.count());
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    run.text = "child: ended abnormally";
  }
  run.peak_kib = usage.ru_maxrss;
  return run;
}

}  // namespace brinkvale::test
