#include "steps/agent/install.h"

namespace brinkvale::steps::agent {

std::pair<std::string, bool> installedAgentPath(const std::string& name, const std::string& installPath) {
  return component::installedOnPathOrAt(name, installPath);
}

}  // namespace brinkvale::steps::agent
