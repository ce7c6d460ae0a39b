// Runs a program to completion and captures its standard output and
// standard error separately (or together, in the order they were written),
// with its exit status, killing it when it outlasts its time. The one way
// tests run a program.
#ifndef BRINKVALE_TESTING_SUBPROCESS_H_
#define BRINKVALE_TESTING_SUBPROCESS_H_

#include <chrono>
#include <string>
#include <vector>

namespace brinkvale::test {

enum class Output {
  kSeparate,  // stdout and stderr on their own pipes
  kMerged,    // both on one pipe: ProcessResult::out holds them interleaved
};

enum class Environment {
  kInherited,  // the test's own environment, with ProcessOptions::env added
  kOnlyGiven,  // ProcessOptions::env and nothing else
};

struct ProcessOptions {
  // NAME=VALUE entries added to (and overriding) the inherited environment,
  // merged as the command runner merges (MergeEnvironment): one entry per
  // name, the last one given.
  std::vector<std::string> env;
  Environment environment = Environment::kInherited;
  Output output = Output::kSeparate;
  // The child is killed (SIGKILL, by its pid) once this passes.
  std::chrono::seconds timeout{120};
  // Working directory; empty keeps the current one.
  std::string dir;
};

struct ProcessResult {
  std::string out;
  std::string err;
  // The exit status, or 128 + the signal number when a signal ended it.
  int status = -1;
  bool timed_out = false;
};

// argv[0] is looked up on PATH when it has no "/". The child is set up as
// the command runner sets up its children (SpawnSetup): standard input
// /dev/null, no other inherited descriptor, the signal dispositions this
// process inherited. Failing to start the program is a status of 127 with the
// reason in err.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// The whole of a result, for a failed assertion's message.
std::string Diagnose(const ProcessResult& r);

}  // namespace brinkvale::test

#endif  // BRINKVALE_TESTING_SUBPROCESS_H_
