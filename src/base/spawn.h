// How this program sets up posix_spawn for every child it starts: the
// command runner's and the test launcher's children begin alike.
#ifndef BRINKVALE_BASE_SPAWN_H_
#define BRINKVALE_BASE_SPAWN_H_

#include <spawn.h>

#include <string>

namespace brinkvale {

// Where a child's standard output and error go: a descriptor of this
// process to duplicate, or -1 for the inherited one (/dev/null in place of
// one that has gone away, see StandardStreamGone).
struct SpawnStreams {
  int Out = -1;
  int Err = -1;
};

// posix_spawn's attributes and file actions, owned: destroyed on every
// return.
class SpawnSetup {
 public:
  SpawnSetup();
  ~SpawnSetup();
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Sets up a child with /dev/null as its standard input, its output and
  // error as streams says, dir (when not empty) as its working directory,
  // no descriptor but the three standard ones, and the signal dispositions
  // and mask this program inherited (see SignalsChangedAtStart). Returns 0
  // or an errno.
  int Prepare(const std::string& dir, SpawnStreams streams = {});

  const posix_spawnattr_t* attr() const { return &attr_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

}  // namespace brinkvale

#endif  // BRINKVALE_BASE_SPAWN_H_
