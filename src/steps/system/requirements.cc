/*
 * Reports whether the machine can take the install, as three checks in one Result. System and
 * architecture are settled when the program is compiled, the network by a real connection at run
 * time. A failed check is recorded as an outcome and does not stop the ones after it.
 */
#include "steps/system/requirements.h"

#include <fmt/format.h>
#include <sys/utsname.h>

#include <chrono>

#include "base/error.h"
#include "base/files.h"
#include "network/dial.h"
#include "steps/order.h"

namespace brinkvale::steps::system {
namespace {

// The whole attempt, name resolution included.
constexpr std::chrono::seconds kConnectTimeout{3};

// Only the branch for other architectures calls this, so on x86-64 the attribute prevents an
// unused-function warning.
[[maybe_unused]] std::string MachineName() {
  utsname name{};
  if (uname(&name) != 0) return "unknown";
  return name.machine;
}

}  // namespace

Check checkLinux() {
#if defined(__linux__)
  return {"Linux", StatusPassed, "linux detected"};
#else
  return {"Linux", StatusFailed, "unsupported operating system: linux required"};
#endif
}

// Passes on x86-64 ("amd64"): the release executables are built for it only.
Check checkArchitecture() {
#if defined(__x86_64__)
  return {"Architecture", StatusPassed, "amd64"};
#else
  return {"Architecture", StatusFailed, fmt::format("unsupported architecture {}: amd64 required", MachineName())};
#endif
}

std::string RequirementsStep::networkAddress() const {
  return NetworkAddress.empty() ? kDefaultNetworkAddress : NetworkAddress;
}

// Elements of a braced list are evaluated from left to right, so the checks run in the order they
// are reported.
Result RequirementsStep::Run(const Context& ctx) const {
  return Result{Title(StepId::kRequirements), {checkLinux(), checkArchitecture(), checkNetwork(ctx)}};
}

Check RequirementsStep::checkNetwork(const Context& ctx) const {
  const std::string address = networkAddress();
  // Only the fact of connecting counts: nothing is sent.
  auto connection = network::Dial(ctx, address, kConnectTimeout);
  if (!connection) {
    return {"Network", StatusFailed, fmt::format("unable to reach {}: {}", address, connection.error().message())};
  }
  return {"Network", StatusPassed, fmt::format("reachable via {}", address)};
}

}  // namespace brinkvale::steps::system
