// A CommandRunner that runs nothing: it records every command and answers
// with respond (success when unset).
#ifndef BRINKVALE_TESTING_FAKE_RUNNER_H_
#define BRINKVALE_TESTING_FAKE_RUNNER_H_

#include <functional>
#include <string>
#include <vector>

#include "base/process.h"

namespace brinkvale::test {

struct RecordedCommand {
  std::string dir;
  std::vector<std::string> env;
  std::string name;
  std::vector<std::string> args;

  // "<name> <args...>", for compact expectations.
  std::string Line() const;
  friend bool operator==(const RecordedCommand&, const RecordedCommand&) = default;
};

class FakeRunner : public CommandRunner {
 public:
  ErrorOr<void> RunWithEnv(const Context& ctx, const std::string& dir, const std::vector<std::string>& env,
                           const std::string& name, const std::vector<std::string>& args) override;

  std::vector<RecordedCommand> commands;
  std::function<ErrorOr<void>(const RecordedCommand&)> respond;
};

}  // namespace brinkvale::test

#endif  // BRINKVALE_TESTING_FAKE_RUNNER_H_
