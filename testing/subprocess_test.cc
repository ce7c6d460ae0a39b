#include "testing/subprocess.h"

#include <gtest/gtest.h>

namespace brinkvale::test {
namespace {

// The launcher merges as the command runner does: one entry per name, the
// last given, standing where it was given.
TEST(RunProcessTest, MergesTheEnvironmentAsTheRunnerDoes) {
  ProcessOptions only;
  only.env = {"A=1", "B=2", "A=3"};
  only.environment = Environment::kOnlyGiven;
  ProcessResult r = RunProcess({"env"}, only);
  ASSERT_EQ(r.status, 0) << Diagnose(r);
  EXPECT_EQ(r.out, "B=2\nA=3\n");
}

// Set up as the runner's children: input at its end, nothing open beyond
// the three standard descriptors, output and error on their own pipes or one.
TEST(RunProcessTest, StartsTheChildWithOnlyItsStandardStreams) {
  const std::string script = "cat; ls /proc/self/fd; echo err >&2";
  ProcessResult separate = RunProcess({"sh", "-c", script});
  ASSERT_EQ(separate.status, 0) << Diagnose(separate);
  EXPECT_EQ(separate.out, "0\n1\n2\n3\n");  // 3: the directory ls reads
  EXPECT_EQ(separate.err, "err\n");
  ProcessOptions together;
  together.output = Output::kMerged;
  ProcessResult merged = RunProcess({"sh", "-c", "echo out; echo err >&2"}, together);
  EXPECT_EQ(merged.out, "out\nerr\n");
  EXPECT_EQ(merged.err, "");
}

}  // namespace
}  // namespace brinkvale::test
