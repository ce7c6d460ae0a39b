// Running external programs. The step code calls them through the narrow
// CommandRunner interface; the one real implementation announces each command
// on standard output and runs it with posix_spawn, no shell involved.
#ifndef BRINKVALE_BASE_PROCESS_H_
#define BRINKVALE_BASE_PROCESS_H_

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace brinkvale {

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;

  // Runs name with args in dir (empty: the current directory). The child's
  // environment is the inherited one followed by env ("NAME=value" entries;
  // the last entry for a name wins). A failure reads "<name> failed: <cause>",
  // the cause ("exit status N", "signal: NAME", a lookup or start failure, or
  // the context's end) kept reachable.
  virtual ErrorOr<void> RunWithEnv(const Context& ctx, const std::string& dir, const std::vector<std::string>& env,
                                   const std::string& name, const std::vector<std::string>& args) = 0;

  // RunWithEnv without extra environment.
  ErrorOr<void> Run(const Context& ctx, const std::string& dir, const std::string& name,
                    const std::vector<std::string>& args) {
    return RunWithEnv(ctx, dir, {}, name, args);
  }
};

// The real runner. It first prints "Running <name> [<args>]\n", then starts
// the program (looked up on PATH unless the name holds a "/") with the
// terminal as its standard output and error (/dev/null in place of one that
// has gone away, see StandardStreamGone) and /dev/null as its standard
// input, no other descriptor, and the signal dispositions and mask the
// installer inherited (see SignalsChangedAtStart), and waits for it. When ctx
// ends first, the child is killed and reaped; a context that has already
// ended starts nothing.
std::shared_ptr<CommandRunner> NewCommandRunner();

// The inherited environment followed by extra, with one entry per name: the
// last entry for a name wins and the others are dropped.
std::vector<std::string> MergeEnvironment(const std::vector<std::string>& inherited,
                                          const std::vector<std::string>& extra);

// The number of CPUs in the process's affinity mask as read at start-up;
// at least 1.
int CpuCount();

}  // namespace brinkvale

#endif  // BRINKVALE_BASE_PROCESS_H_
