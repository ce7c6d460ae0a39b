/*
 * Looks for the agent on the search path first, then at the install path, so a PATH match wins.
 */
#include "steps/agent/install.h"

#include "base/files.h"

namespace brinkvale::steps::agent {

std::pair<std::string, bool> installedAgentPath(const std::string& name, const std::string& installPath) {
  if (auto found = LookPath(name)) return {*found, true};
  if (Stat(installPath)) return {installPath, true};
  return {"", false};
}

}  // namespace brinkvale::steps::agent
