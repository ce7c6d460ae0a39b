// The readiness step: operating system, processor architecture and one
// outbound TCP connection. Returns a report; never prints, never fails.
#ifndef BRINKVALE_STEPS_SYSTEM_REQUIREMENTS_H_
#define BRINKVALE_STEPS_SYSTEM_REQUIREMENTS_H_

#include <string>

#include "base/context.h"
#include "steps/result.h"

namespace brinkvale::steps::system {

inline constexpr char kDefaultNetworkAddress[] = "1.1.1.1:53";

struct RequirementsStep {
  // "host:port" (or "[v6]:port") to open a TCP connection to; empty means
  // kDefaultNetworkAddress.
  std::string NetworkAddress;

  // Title(StepId::kRequirements) with the Linux, Architecture and Network
  // checks, in that order; the network check always runs.
  Result Run(const Context& ctx) const;

  // Connects (3 s in total, name resolution included; ended at once when
  // ctx is cancelled), closes the connection and reports the outcome.
  Check checkNetwork(const Context& ctx) const;
  // NetworkAddress, else kDefaultNetworkAddress.
  std::string networkAddress() const;
};

}  // namespace brinkvale::steps::system

#endif  // BRINKVALE_STEPS_SYSTEM_REQUIREMENTS_H_
