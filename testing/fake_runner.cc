/*
 * Each command is recorded before respond is asked, so a handler finds it already in commands.
 */
#include "testing/fake_runner.h"

namespace brinkvale::test {

// Arguments are joined unquoted: one "a b" reads like "a" and "b".
std::string RecordedCommand::Line() const {
  std::string line = name;
  for (const std::string& arg : args) line += " " + arg;
  return line;
}

ErrorOr<void> FakeRunner::RunWithEnv(const Context&, const std::string& dir, const std::vector<std::string>& env,
                                     const std::string& name, const std::vector<std::string>& args) {
  commands.push_back({dir, env, name, args});
  if (respond) return respond(commands.back());
  return {};
}

}  // namespace brinkvale::test
