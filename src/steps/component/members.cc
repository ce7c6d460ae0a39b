/*
 * Looks for an existing agent on PATH before the install path, and turns the pair's found flag
 * into an optional so that LocateAgent never returns the empty location.
 */
#include "steps/component/members.h"

#include "base/files.h"

namespace brinkvale::steps::agent {

std::pair<std::string, bool> installedAgentPath(const std::string& name, const std::string& install_path) {
  if (auto found = LookPath(name)) return {*found, true};
  if (Stat(install_path)) return {install_path, true};
  return {"", false};
}

std::optional<std::string> LocateAgent(const std::string& name, const std::string& install_path) {
  auto [where, found] = installedAgentPath(name, install_path);
  if (!found) return std::nullopt;
  return where;
}

}  // namespace brinkvale::steps::agent
