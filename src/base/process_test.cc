/*
 * Drives the real command runner with small system programs and checks what it announces, what the
 * child prints and how failures read. Most tests go through RunCaptured, which points descriptor 1
 * at a temporary file for one run and returns the result, the announcement and the output
 * together. Descriptors, environ and signal dispositions belong to the whole process, so a test
 * that changes them has to put them back, and runs must not overlap in one process. The remaining
 * tests call the helper functions without starting a child.
 */
#include "base/process.h"
#include "base/process_internal.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/console.h"
#include "base/files.h"
#include "testing/scoped_state.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace brinkvale {
namespace {

using std::chrono::seconds;

// One run of the real runner with the announcement and the child's standard
// output (descriptor 1) captured.
struct Outcome {
  ErrorOr<void> result;
  std::string announced;
  std::string output;
};

// Swaps descriptor 1 for a file around the run. A file takes the output without a reader, so the
// child cannot block as it could on a full pipe.
Outcome RunCaptured(const Context& ctx, const std::string& dir, const std::vector<std::string>& env,
                    const std::string& name, const std::vector<std::string>& args) {
  test::TempDir tmp;
  std::string out_path = tmp.path() + "/out";
  // Close-on-exec keeps this descriptor out of the child; the copy that dup2 makes on descriptor 1
  // does not have the flag and is inherited.
  UniqueFd out(::open(out_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  UniqueFd saved(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0));
  ::dup2(out.get(), STDOUT_FILENO);
  StringWriter announced;
  Outcome outcome{{}, {}, {}};
  {
    // The block ends the redirect before descriptor 1 is restored and before announced is read.
    ScopedStdoutRedirect redirect(announced);
    outcome.result = NewCommandRunner()->RunWithEnv(ctx, dir, env, name, args);
  }
  ::dup2(saved.get(), STDOUT_FILENO);
  outcome.announced = announced.text();
  outcome.output = ReadFile(out_path).value_or("");
  return outcome;
}

Outcome RunCaptured(const std::string& name, const std::vector<std::string>& args,
                    const std::vector<std::string>& env = {}) {
  return RunCaptured(Context(), "", env, name, args);
}

std::string ErrorText(const ErrorOr<void>& result) { return result ? "<no error>" : result.error().message(); }

TEST(RunnerTest, FailuresNameTheProgramAndKeepTheCause) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string announced, error;
    Error::Kind kind;
    int code;
  };
  const Case cases[] = {
      {"sh", {"-c", "exit 3"}, "Running sh [-c exit 3]\n", "sh failed: exit status 3", Error::Kind::kExitStatus, 3},
      {"sh",
       {"-c", "kill -KILL $$"},
       "Running sh [-c kill -KILL $$]\n",
       "sh failed: signal: killed",
       Error::Kind::kSignal,
       SIGKILL},
      {"sh",
       {"-c", "kill -TERM $$"},
       "Running sh [-c kill -TERM $$]\n",
       "sh failed: signal: terminated",
       Error::Kind::kSignal,
       SIGTERM},
      {"sh",
       {"-c", "kill -XFSZ $$"},
       "Running sh [-c kill -XFSZ $$]\n",
       "sh failed: signal: file size limit exceeded",
       Error::Kind::kSignal,
       SIGXFSZ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Outcome o = RunCaptured(c.name, c.args);
    EXPECT_EQ(o.announced, c.announced);
    ASSERT_FALSE(o.result);
    EXPECT_EQ(o.result.error().message(), c.error);
    const Error* cause = o.result.error().Find(c.kind);
    ASSERT_NE(cause, nullptr);
    EXPECT_EQ(cause->code(), c.code);
    // The same object, not an equal one: the error found by kind is the direct cause, not one
    // deeper in the chain.
    EXPECT_EQ(o.result.error().cause(), cause);
  }
}

TEST(RunnerTest, SuccessAndTheAnnouncementOfAnEmptyList) {
  Outcome o = RunCaptured("true", {});
  EXPECT_TRUE(o.result) << ErrorText(o.result);
  EXPECT_EQ(o.announced, "Running true []\n");
  EXPECT_EQ(o.output, "");
}

TEST(RunnerTest, MissingProgramIsStillAnnounced) {
  Outcome o = RunCaptured("brinkvale-no-such-program", {"-x"});
  EXPECT_EQ(o.announced, "Running brinkvale-no-such-program [-x]\n");
  EXPECT_EQ(ErrorText(o.result),
            "brinkvale-no-such-program failed: exec: \"brinkvale-no-such-program\": executable file "
            "not found in $PATH");
}

TEST(RunnerTest, ArgumentsPassUnchangedWithoutAShell) {
  // printf applies its format once per remaining argument, so each of the four arrives in its own
  // brackets, the empty one included. A shell would have expanded $HOME and matched * against file
  // names.
  Outcome o = RunCaptured("printf", {"<%s>", "two words", "$HOME", "*", ""});
  EXPECT_TRUE(o.result) << ErrorText(o.result);
  EXPECT_EQ(o.output, "<two words><$HOME><*><>");
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(RunnerTest, EnvironmentIsInheritedAndTheLastEntryForANameWins) {
  test::ScopedSetenv frontend("BRINKVALE_TEST_FRONTEND", "dialog");
  std::vector<std::string> own;
  for (char** e = environ; *e != nullptr; ++e) own.emplace_back(*e);

  // Without extra entries the child sees exactly the installer's environment.
  Outcome plain = RunCaptured("env", {});
  ASSERT_TRUE(plain.result) << ErrorText(plain.result);
  std::vector<std::string> seen = Lines(plain.output);
  // As multisets the order is ignored, but repeated entries still count.
  EXPECT_EQ(std::multiset<std::string>(own.begin(), own.end()), std::multiset<std::string>(seen.begin(), seen.end()));

  // Exactly: an environment that names a variable twice reaches the child
  // as it is, in its order.
  {
    std::vector<std::string> twice = own;
    twice.insert(twice.end(), {"BRINKVALE_TEST_TWICE=1", "BRINKVALE_TEST_TWICE=2"});
    // environ needs a null-terminated array of pointers. These point into twice, so that vector
    // must stay unchanged until environ is restored.
    std::vector<char*> entries;
    for (std::string& entry : twice) entries.push_back(entry.data());
    entries.push_back(nullptr);
    char** saved = environ;
    environ = entries.data();
    Outcome doubled = RunCaptured("env", {});
    // Restored before the assertion, which may return from the test and destroy entries while
    // environ still pointed to it.
    environ = saved;
    ASSERT_TRUE(doubled.result) << ErrorText(doubled.result);
    EXPECT_EQ(Lines(doubled.output), twice);
  }

  Outcome merged =
      RunCaptured("env", {}, {"BRINKVALE_TEST_FRONTEND=noninteractive", "BRINKVALE_TEST_A=1", "BRINKVALE_TEST_A=2"});
  ASSERT_TRUE(merged.result) << ErrorText(merged.result);
  EXPECT_EQ(merged.announced, "Running env []\n");
  std::vector<std::string> ours;
  for (const std::string& line : Lines(merged.output)) {
    if (line.starts_with("BRINKVALE_TEST_")) ours.push_back(line);
  }
  // The inherited "dialog" gives way to the extra entry, and A=1 to the later A=2.
  EXPECT_EQ(ours, (std::vector<std::string>{"BRINKVALE_TEST_FRONTEND=noninteractive", "BRINKVALE_TEST_A=2"}));
}

TEST(RunnerTest, MergeEnvironmentKeepsOrderAndOneEntryPerName) {
  // A replaced name moves to the place of its last entry: B=2 goes, and B=x follows C=3. D=4 loses
  // to D=5 in the same way.
  EXPECT_EQ(MergeEnvironment({"A=1", "B=2", "C=3"}, {"B=x", "D=4", "D=5"}),
            (std::vector<std::string>{"A=1", "C=3", "B=x", "D=5"}));
  // Repeats in the base list are dropped even with nothing to add, unlike in the run without extra
  // entries above.
  EXPECT_EQ(MergeEnvironment({"A=1", "A=2"}, {}), (std::vector<std::string>{"A=2"}));
  // An empty value is still an entry; it does not remove the name.
  EXPECT_EQ(MergeEnvironment({"A=1"}, {"A="}), (std::vector<std::string>{"A="}));
}

TEST(RunnerTest, StandardInputIsAtEndOfFile) {
  // The installer's own standard input is a pipe that never ends: a child
  // that inherited it would block until the deadline.
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  UniqueFd saved(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0));
  ::dup2(read_end.get(), STDIN_FILENO);
  // The timeout turns a blocked read into a failed run instead of a hung test. At end of file the
  // shell's read returns 1.
  Outcome o = RunCaptured(Context().WithTimeout(seconds(20)), "", {}, "sh", {"-c", "read line; echo \"read=$?\""});
  ::dup2(saved.get(), STDIN_FILENO);
  EXPECT_TRUE(o.result) << ErrorText(o.result);
  EXPECT_EQ(o.output, "read=1\n");
}

// The mask of ignored signals, 1 to 64, in a /proc/<pid>/status text.
uint64_t IgnoredSignals(const std::string& status) {
  for (const std::string& line : Lines(status)) {
    if (line.starts_with("SigIgn:")) return std::stoull(line.substr(7), nullptr, 16);
  }
  // All bits set, so that a missing line fails the check on signals 32 and 33 below instead of
  // matching another missing line.
  return ~uint64_t{0};
}

// The child gets no descriptor beyond the standard three, even one that was
// not opened close-on-exec (as libcurl's sockets are not), and ignores
// exactly what the installer ignores (SIGHUP under nohup): the real-time
// signals 32 and 33, which the C library handles for itself, included.
TEST(RunnerTest, ChildGetsTheStandardDescriptorsAndTheInheritedDispositions) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  test::ScopedIgnoredSignal ignore_sighup(SIGHUP);
  uint64_t ours = IgnoredSignals(ReadFile("/proc/self/status").value_or(""));
  // $$ is the shell, the runner's direct child, so neither ls nor cat reports on itself. The echo
  // puts a blank line between the listing and the status text.
  Outcome o = RunCaptured("sh", {"-c", "ls /proc/$$/fd; echo; cat /proc/$$/status"});
  EXPECT_TRUE(o.result) << ErrorText(o.result);
  EXPECT_TRUE(o.output.starts_with("0\n1\n2\n\n")) << o.output;
  EXPECT_NE(ours & (uint64_t{1} << (SIGHUP - 1)), 0u);
  // Signal n is bit n - 1: 3 << 31 sets bits 31 and 32, for signals 32 and 33.
  EXPECT_EQ(ours & (uint64_t{3} << 31), 0u);
  EXPECT_EQ(IgnoredSignals(o.output), ours);
}

TEST(RunnerTest, WorkingDirectory) {
  test::TempDir tmp;
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);

  Outcome here = RunCaptured(Context(), "", {}, "pwd", {"-P"});
  EXPECT_EQ(here.output, std::string(cwd) + "\n");

  // pwd -P prints a path without symbolic links, so the temporary path has to be resolved the same
  // way. realpath allocates its result, hence the free below.
  char* resolved = ::realpath(tmp.path().c_str(), nullptr);
  Outcome there = RunCaptured(Context(), tmp.path(), {}, "pwd", {"-P"});
  EXPECT_EQ(there.output, std::string(resolved) + "\n");
  std::free(resolved);

  // A program named by a relative path is found from the working directory.
  ASSERT_TRUE(MkdirAll(tmp.path() + "/bin"));
  {
    // Closed at the end of the block: the text must be written out, and a file still open for
    // writing cannot be executed.
    std::ofstream script(tmp.path() + "/bin/hello");
    script << "#!/bin/sh\necho hello\n";
  }
  ::chmod((tmp.path() + "/bin/hello").c_str(), 0755);
  Outcome relative = RunCaptured(Context(), tmp.path(), {}, "bin/hello", {});
  EXPECT_EQ(relative.output, "hello\n");
  EXPECT_EQ(ErrorText(RunCaptured(Context(), tmp.path(), {}, "bin/absent", {}).result),
            "bin/absent failed: fork/exec bin/absent: no such file or directory");

  Outcome missing = RunCaptured(Context(), tmp.path() + "/absent", {}, "pwd", {});
  EXPECT_EQ(ErrorText(missing.result), "pwd failed: chdir " + tmp.path() + "/absent: no such file or directory");
}

TEST(RunnerTest, EndedContextStartsNothing) {
  test::TempDir tmp;
  CancelScope scope;
  scope.Cancel();
  std::string marker = tmp.path() + "/marker";
  Outcome o = RunCaptured(scope.context(), "", {}, "touch", {marker});
  EXPECT_EQ(o.announced, "Running touch [" + marker + "]\n");
  EXPECT_EQ(ErrorText(o.result), "touch failed: context canceled");
  EXPECT_TRUE(o.result.error().Is(Error::Kind::kCanceled));
  // touch would have created the marker, so its absence shows that the program never ran.
  EXPECT_FALSE(Stat(marker));
}

TEST(RunnerTest, ContextEndKillsAndReapsTheChild) {
  struct Case {
    std::string name;
    bool cancel;  // cancel from another thread; otherwise a deadline
    std::string error;
  };
  const Case cases[] = {
      {"cancel", true, "sh failed: context canceled"},
      {"deadline", false, "sh failed: context deadline exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    std::string pid_file = tmp.path() + "/pid";
    CancelScope scope;
    Context ctx = c.cancel ? scope.context() : Context().WithTimeout(std::chrono::milliseconds(300));
    std::thread canceler;
    if (c.cancel) {
      canceler = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        scope.Cancel();
      });
    }
    auto start = std::chrono::steady_clock::now();
    // exec keeps the shell's process id, so the id in the file is that of the sleep which has to
    // be killed.
    Outcome o = RunCaptured(ctx, "", {}, "sh", {"-c", "echo $$ > " + pid_file + "; exec sleep 60"});
    auto took = std::chrono::steady_clock::now() - start;
    // Joined before an assertion can return: the thread uses scope by reference, and destroying a
    // joinable thread ends the program.
    if (canceler.joinable()) canceler.join();
    EXPECT_EQ(ErrorText(o.result), c.error);
    EXPECT_LT(took, seconds(30));  // bound, not a speed test: sleep would take 60 s
    // Killed and reaped: the process id no longer exists, not even as a zombie.
    ErrorOr<std::string> pid = ReadFile(pid_file);
    ASSERT_TRUE(pid);
    // Signal 0 only asks whether the process exists. stoi stops at the newline that echo wrote.
    EXPECT_EQ(::kill(std::stoi(*pid), 0), -1);
    EXPECT_EQ(errno, ESRCH);
  }
}

TEST(RunnerTest, FormatList) {
  EXPECT_EQ(FormatList({}), "[]");
  EXPECT_EQ(FormatList({"-j8"}), "[-j8]");
  EXPECT_EQ(FormatList({"install", "-y", "gcc"}), "[install -y gcc]");
}

TEST(RunnerTest, CpuCountComesFromTheAffinityMask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The mask, not the number of installed processors, is the measure: a process pinned to two CPUs
  // must get 2.
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_EQ(CpuCount(), CPU_COUNT(&set));
  EXPECT_GE(CpuCount(), 1);
}

}  // namespace
}  // namespace brinkvale
