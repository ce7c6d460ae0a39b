/*
 * Builds error values whose text is complete at construction, and turns errno and signal numbers
 * into that text. Each factory fixes a kind, a code and a message; Wrap puts a prefix before the
 * text and keeps the old error as the cause. Find then walks those causes, so the kind and code
 * survive any number of wrappings.
 */
#include "base/error.h"
#include "base/error_internal.h"

#include <cctype>
#include <csignal>
#include <cstring>

#include <fmt/format.h>

#include "base/printable.h"

namespace brinkvale {

Error::Error(std::string message) : message_(std::move(message)) {}

Error::Error(Kind kind, int code, std::string message) : kind_(kind), code_(code), message_(std::move(message)) {}

Error Error::System(int err, std::string_view op, std::string_view path) {
  std::string text;
  // Without an operation the path is dropped too, leaving only the errno text. With both, ENOENT,
  // "open" and "/x" give "open /x: no such file or directory".
  if (!op.empty()) {
    text = std::string(op);
    // Paths may come from a server: shown escaped, like all outside text.
    if (!path.empty()) text += fmt::format(" {}", Printable(path));
    text += ": ";
  }
  text += ErrnoText(err);
  return Error(Kind::kSystem, err, std::move(text));
}

Error Error::ExitStatus(int status) { return Error(Kind::kExitStatus, status, fmt::format("exit status {}", status)); }

Error Error::Signal(int signo) { return Error(Kind::kSignal, signo, "signal: " + SignalName(signo)); }

Error Error::Canceled() { return Error(Kind::kCanceled, 0, "context canceled"); }

Error Error::DeadlineExceeded() { return Error(Kind::kDeadlineExceeded, 0, "context deadline exceeded"); }

Error Error::OfKind(Kind kind, int code, std::string message) { return Error(kind, code, std::move(message)); }

Error Error::Wrap(std::string_view prefix, Error cause) {
  // The new error is of kind kPlain with code 0, so the cause's kind and code are reached through
  // Find, not kind() or code(). Its text must be copied before the next line moves the cause away.
  Error wrapped(fmt::format("{}: {}", prefix, cause.message_));
  wrapped.cause_ = std::make_shared<const Error>(std::move(cause));
  return wrapped;
}

const Error* Error::Find(Kind kind) const {
  // Starts at this error itself and goes outermost first, so of two errors of the same kind the
  // outer one is returned.
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->kind_ == kind) return e;
  }
  return nullptr;
}

std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  // The cast matters: tolower is undefined for a negative char other than EOF.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string SignalName(int signo) {
  // Real-time signals keep their kernel number: the C library reserves the
  // first few, so an offset from SIGRTMIN would differ between libraries.
  constexpr int kFirstRealTime = 32;
  constexpr int kLastRealTime = 64;
  // The cases cover Linux signals 1 to 31 with fixed texts, which do not depend on the C library
  // or the locale.
  switch (signo) {
    case SIGHUP: return "hangup";
    case SIGINT: return "interrupt";
    case SIGQUIT: return "quit";
    case SIGILL: return "illegal instruction";
    case SIGTRAP: return "trace/breakpoint trap";
    case SIGABRT: return "aborted";
    case SIGBUS: return "bus error";
    case SIGFPE: return "floating point exception";
    case SIGKILL: return "killed";
    case SIGUSR1: return "user defined signal 1";
    case SIGSEGV: return "segmentation fault";
    case SIGUSR2: return "user defined signal 2";
    case SIGPIPE: return "broken pipe";
    case SIGALRM: return "alarm clock";
    case SIGTERM: return "terminated";
    case SIGSTKFLT: return "stack fault";
    case SIGCHLD: return "child exited";
    case SIGCONT: return "continued";
    case SIGSTOP: return "stopped (signal)";
    case SIGTSTP: return "stopped";
    case SIGTTIN: return "stopped (tty input)";
    case SIGTTOU: return "stopped (tty output)";
    case SIGURG: return "urgent I/O condition";
    case SIGXCPU: return "CPU time limit exceeded";
    case SIGXFSZ: return "file size limit exceeded";
    case SIGVTALRM: return "virtual timer expired";
    case SIGPROF: return "profiling timer expired";
    case SIGWINCH: return "window changed";
    case SIGIO: return "I/O possible";
    case SIGPWR: return "power failure";
    case SIGSYS: return "bad system call";
    default: break;
  }
  // So 40 gives "real-time signal 40", while 0 or 65 falls through to "signal 0" or "signal 65".
  if (signo >= kFirstRealTime && signo <= kLastRealTime) {
    return fmt::format("real-time signal {}", signo);
  }
  return fmt::format("signal {}", signo);
}

}  // namespace brinkvale
