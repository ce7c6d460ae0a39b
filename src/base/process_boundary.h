// The process boundary: what the installer takes over from whoever started
// it, and what it hands on to the commands it runs.
#ifndef BRINKVALE_BASE_PROCESS_BOUNDARY_H_
#define BRINKVALE_BASE_PROCESS_BOUNDARY_H_

#include <signal.h>

namespace brinkvale {

// Called first, before anything opens a descriptor:
//  - a closed standard descriptor (0, 1 or 2) gets /dev/null, so that no
//    file or socket opened later takes its place;
//  - SIGCHLD gets its default disposition: inherited as ignored, it would
//    have the kernel reap every child before it can be waited for;
//  - SIGPIPE is ignored unless it already is, so a reader that goes away
//    fails a write instead of ending the install.
// Every other disposition stays as inherited, and so do the signal mask and
// the environment.
void PrepareProcessBoundary();

// The signals a child gets back at their default disposition because
// PrepareProcessBoundary changed them: SIGPIPE, when the installer was not
// started with it ignored. SIGCHLD is not among them: it stays at its
// default, since a child that ignores it cannot wait for its own children.
// Empty in a process that never called PrepareProcessBoundary.
const sigset_t& SignalsChangedAtStart();

}  // namespace brinkvale

#endif  // BRINKVALE_BASE_PROCESS_BOUNDARY_H_
