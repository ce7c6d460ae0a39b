// Opening one outbound TCP connection by address text, bounded by a time
// limit and by the caller's context.
#ifndef BRINKVALE_NETWORK_DIAL_H_
#define BRINKVALE_NETWORK_DIAL_H_

#include <chrono>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/files.h"

namespace brinkvale::network {

// Connects to address, "host:port" or "[v6]:port" (host a name or a numeric
// address, port decimal), trying each resolved address in turn, and returns
// the connected socket (non-blocking, close-on-exec). The name lookup runs
// on a thread of its own, so that timeout (lookup included) and the
// context's cancellation or deadline end the wait at once. Fails with the
// first address's error, or before any connection with:
//   "address <address>: missing port in address" (no colon),
//   "address <address>: too many colons in address" (an unbracketed v6 host),
//   "address <address>: invalid port" (not 0 to 65535 in decimal),
//   "lookup <host>: <resolver's reason>" or "lookup <host>: no addresses";
// a connection attempt fails with "connect: <system error>" ("connect:
// connection refused"), "connect: i/o timeout" when timeout runs out, and
// "connect: context canceled" or "connect: context deadline exceeded" when
// ctx ends first (a lookup still waiting says "lookup <host>: " instead).
ErrorOr<UniqueFd> Dial(const Context& ctx, const std::string& address, std::chrono::milliseconds timeout);

}  // namespace brinkvale::network

#endif  // BRINKVALE_NETWORK_DIAL_H_
