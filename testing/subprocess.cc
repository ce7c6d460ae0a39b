/*
 * Starts a program with posix_spawnp, collects its output through pipes until both end or the time
 * is up, then reaps it. SpawnSetup prepares the child's streams and directory, and
 * MergeEnvironment its variables. A failure before the child exists returns early with status 127
 * and the reason in err; after that the status comes from waitpid.
 */
#include "testing/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/files.h"
#include "base/process.h"
#include "base/spawn.h"

extern char** environ;

namespace brinkvale::test {
namespace {

struct Pipe {
  UniqueFd read, write;
};

// O_CLOEXEC keeps both ends out of other programs this process starts; a stray copy of a write end
// would hold back the end of file.
bool MakePipe(Pipe& pipe) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  pipe.read.Reset(fds[0]);
  pipe.write.Reset(fds[1]);
  return true;
}

// The runner's rule: one entry per name, the last one given.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra, Environment base) {
  std::vector<std::string> inherited;
  if (base == Environment::kInherited) {
    for (char** e = environ; *e != nullptr; ++e) inherited.emplace_back(*e);
  }
  return MergeEnvironment(inherited, extra);
}

// The pointers lead into strings, so the caller must keep that vector alive and unchanged while
// they are in use. The closing null is how posix_spawnp finds the end of the array.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ProcessResult result;
  Pipe out, err;
  if (!MakePipe(out) || !MakePipe(err)) {
    result.status = 127;
    result.err = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  SpawnSetup setup;
  // When merged, both streams use out's pipe. The err pipe then has no writer once the parent
  // closes its end, so it ends at once and result.err stays empty.
  if (int prepared = setup.Prepare(
          options.dir,
          {.Out = out.write.get(), .Err = options.output == Output::kMerged ? out.write.get() : err.write.get()})) {
    result.status = 127;
    result.err = std::string("posix_spawn: ") + std::strerror(prepared);
    return result;
  }

  std::vector<std::string> args = argv;
  std::vector<std::string> env = ChildEnvironment(options.env, options.environment);
  std::vector<char*> arg_pointers = Pointers(args);
  std::vector<char*> env_pointers = Pointers(env);
  pid_t pid = -1;
  int spawned =
      posix_spawnp(&pid, arg_pointers[0], setup.actions(), setup.attr(), arg_pointers.data(), env_pointers.data());
  // The parent must drop its write ends before reading: while it holds one, read never reports end
  // of file and the loop would last until the deadline.
  out.write.Reset();
  err.write.Reset();
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (spawned != 0) {
    result.status = 127;
    result.err = argv[0] + ": " + std::strerror(spawned);
    return result;
  }

  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  pollfd fds[2] = {{out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  // A finished stream has its fd set to -1, which poll skips. A stream ends only when every
  // process holding its write end has closed it, so a grandchild can keep the loop going after the
  // child exits.
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    // Worked out anew on each turn, so steady output cannot stretch the limit. The cast truncates:
    // 0.4 ms left counts as 0 and the child is killed.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    int n = poll(fds, 2, static_cast<int>(left.count()));
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // A hangup also sets revents, without POLLIN being asked for; the read that follows then
      // returns 0 and closes the stream.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        fds[i].fd = -1;
      }
    }
  }
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  // A child killed at the deadline gives 128 + 9 = 137, as SIGKILL is 9.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

std::string Diagnose(const ProcessResult& r) {
  return fmt::format("status {}{}\n--- stdout\n{}\n--- stderr\n{}", r.status, r.timed_out ? " (timed out)" : "", r.out,
                     r.err);
}

}  // namespace brinkvale::test
