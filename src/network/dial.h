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
// the connected socket (non-blocking, close-on-exec). A name is looked up
// on a thread of its own, so that timeout (which covers the lookup too) and
// the end of ctx stop the wait at once. Fails before any connection with
//   "address <address>: missing port in address" (no colon),
//   "address <address>: too many colons in address" (an unbracketed v6 host),
//   "address <address>: invalid port" (not 0 to 65535 in decimal),
//   "lookup <host>: <the resolver's reason>", "lookup <host>: no addresses",
//   "lookup <host>: i/o timeout" or "lookup <host>: context canceled" (or
//   "... context deadline exceeded") when the lookup outlasts the wait;
// else with the first address's failure: "connect: <system error>"
// ("connect: connection refused"), "connect: i/o timeout" when timeout runs
// out, "connect: context canceled" or "connect: context deadline exceeded"
// (the last three end the attempt; no later address is tried), or
// "socket: <system error>".
ErrorOr<UniqueFd> Dial(const Context& ctx, const std::string& address, std::chrono::milliseconds timeout);

}  // namespace brinkvale::network

#endif  // BRINKVALE_NETWORK_DIAL_H_
