#include "base/process.h"
#include "base/process_internal.h"

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/console.h"
#include "base/files.h"
#include "base/spawn.h"

extern char** environ;

namespace brinkvale {
namespace {

int ReadCpuCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

// Read once, when the program starts.
const int kCpuCountAtStartup = ReadCpuCount();

std::string_view EntryName(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// A started child. Until it has been waited for, destruction kills it and
// reaps it, so no return path leaves a running or zombie child behind.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) pidfd_.Reset(fd);
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Waits for the exit; when ctx ends first, kills the child and returns the
  // context's error. Otherwise returns the wait status.
  ErrorOr<int> Wait(const Context& ctx) {
    using namespace std::chrono;
    for (;;) {
      int status;
      pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        return status;
      }
      if (done < 0 && errno != EINTR) {
        int err = errno;
        pid_ = -1;
        return Fail(Error::System(err, "wait"));
      }
      if (std::optional<Error> ended = ctx.Err()) return Fail(*ended);  // ~Child kills

      pollfd fds[2];
      nfds_t count = 0;
      if (pidfd_) fds[count++] = {pidfd_.get(), POLLIN, 0};
      if (ctx.CancelFd() >= 0) fds[count++] = {ctx.CancelFd(), POLLIN, 0};
      // Without a pidfd (old kernels) the exit is noticed by polling.
      milliseconds timeout = pidfd_ ? milliseconds::max() : milliseconds(20);
      if (std::optional<steady_clock::duration> left = ctx.Remaining()) {
        timeout = std::min(timeout, ceil<milliseconds>(*left));
      }
      int ms = timeout == milliseconds::max() ? -1 : static_cast<int>(std::min<int64_t>(timeout.count(), 1 << 30));
      if (::poll(fds, count, ms) < 0 && errno != EINTR) {
        return Fail(Error::System(errno, "poll"));
      }
    }
  }

 private:
  pid_t pid_;
  UniqueFd pidfd_;
};

Error StatusError(int status) {
  if (WIFSIGNALED(status)) return Error::Signal(WTERMSIG(status));
  return Error::ExitStatus(WEXITSTATUS(status));
}

class PosixRunner : public CommandRunner {
 public:
  ErrorOr<void> RunWithEnv(const Context& ctx, const std::string& dir, const std::vector<std::string>& env,
                           const std::string& name, const std::vector<std::string>& args) override {
    Stdout().Print("Running {} {}\n", name, FormatList(args));
    std::string prefix = name + " failed";
    if (std::optional<Error> ended = ctx.Err()) return Wrap(prefix, *ended);

    // A name with a "/" is taken as it is, relative to dir as exec sees it.
    std::string program = name;
    if (name.find('/') == std::string::npos) {
      ErrorOr<std::string> found = LookPath(name);
      if (!found) return Wrap(prefix, found.error());
      program = *found;
    }

    std::vector<std::string> inherited;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) inherited.emplace_back(*e);
    // Without extra entries the child gets the environment exactly as it is.
    std::vector<std::string> environment = env.empty() ? inherited : MergeEnvironment(inherited, env);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(name.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    SpawnSetup setup;
    if (int err = setup.Prepare(dir)) return Wrap(prefix, Error::System(err, "posix_spawn"));
    pid_t pid;
    if (int err = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), envp.data())) {
      // The chdir happens in the child, so a bad directory shows up here too.
      if (!dir.empty() && err == ENOENT && !Stat(dir)) {
        return Wrap(prefix, Error::System(err, "chdir", dir));
      }
      return Wrap(prefix, Error::System(err, "fork/exec", program));
    }
    Child child(pid);
    ErrorOr<int> status = child.Wait(ctx);
    if (!status) return Wrap(prefix, status.error());
    if (*status != 0) return Wrap(prefix, StatusError(*status));
    return {};
  }
};

}  // namespace

std::shared_ptr<CommandRunner> NewCommandRunner() { return std::make_shared<PosixRunner>(); }

std::string FormatList(const std::vector<std::string>& items) { return fmt::format("[{}]", fmt::join(items, " ")); }

std::vector<std::string> MergeEnvironment(const std::vector<std::string>& inherited,
                                          const std::vector<std::string>& extra) {
  std::vector<std::string> all = inherited;
  all.insert(all.end(), extra.begin(), extra.end());
  std::vector<std::string> merged;
  for (size_t i = 0; i < all.size(); ++i) {
    std::string_view name = EntryName(all[i]);
    bool replaced = std::any_of(all.begin() + static_cast<ptrdiff_t>(i) + 1, all.end(),
                                [&](const std::string& later) { return EntryName(later) == name; });
    if (!replaced) merged.push_back(all[i]);
  }
  return merged;
}

int CpuCount() { return kCpuCountAtStartup; }

}  // namespace brinkvale
