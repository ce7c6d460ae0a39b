#include "base/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "base/console.h"
#include "base/process_boundary.h"

namespace brinkvale {
namespace {

// Adds to set the two real-time signals glibc keeps for itself (32 and 33:
// thread cancellation and set*id across threads). Its posix_spawn sets them
// ignored in the child, where exec keeps them ignored, unless they are in the
// default set; sigaddset refuses them, so their bits are set directly. The
// child then starts with them at their default, as after fork and exec.
void AddLibcSignals(sigset_t& set) {
#ifdef __GLIBC__
  constexpr size_t kBits = 8 * sizeof set.__val[0];
  for (size_t signo : {32u, 33u}) set.__val[(signo - 1) / kBits] |= 1UL << ((signo - 1) % kBits);
#else
  (void)set;
#endif
}

}  // namespace

SpawnSetup::SpawnSetup() {
  posix_spawnattr_init(&attr_);
  posix_spawn_file_actions_init(&actions_);
}

SpawnSetup::~SpawnSetup() {
  posix_spawn_file_actions_destroy(&actions_);
  posix_spawnattr_destroy(&attr_);
}

int SpawnSetup::Prepare(const std::string& dir, SpawnStreams streams) {
  // The child keeps the dispositions and the mask this program was started
  // with (SIGHUP ignored under nohup stays ignored); only what it changed
  // for itself goes back to the default.
  sigset_t defaults = SignalsChangedAtStart();
  AddLibcSignals(defaults);
  if (int err = posix_spawnattr_setsigdefault(&attr_, &defaults)) return err;
  if (int err = posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF)) return err;
  if (int err = posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0)) return err;
  for (auto [fd, given] : {std::pair{STDOUT_FILENO, streams.Out}, std::pair{STDERR_FILENO, streams.Err}}) {
    if (given >= 0) {
      if (int err = posix_spawn_file_actions_adddup2(&actions_, given, fd)) return err;
    } else if (StandardStreamGone(fd)) {
      // Output that has gone away (a reader that quit) is replaced, so the
      // command is not ended or failed by it.
      if (int err = posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", O_WRONLY, 0)) return err;
    }
  }
  if (!dir.empty()) {
    if (int err = posix_spawn_file_actions_addchdir_np(&actions_, dir.c_str())) return err;
  }
  // Exactly the three standard descriptors: libraries (libcurl's sockets
  // among them) do not all open theirs close-on-exec.
  return posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
}

}  // namespace brinkvale
