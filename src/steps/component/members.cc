#include "steps/component/members.h"

#include "base/files.h"

namespace brinkvale::steps::agent {

std::pair<std::string, bool> installedAgentPath(const std::string& name, const std::string& installPath) {
  if (auto found = LookPath(name)) return {*found, true};
  if (Stat(installPath)) return {installPath, true};
  return {"", false};
}

std::optional<std::string> LocateAgent(const std::string& name, const std::string& installPath) {
  auto [where, found] = installedAgentPath(name, installPath);
  if (!found) return std::nullopt;
  return where;
}

}  // namespace brinkvale::steps::agent
